// Writes the bundled demo model, a small int8 image classifier.
//
//   korvex_make_demo_model <output path>

#include <iostream>
#include <string>

#include "support/file_io.h"
#include "tflite/demo_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: korvex_make_demo_model <output path>\n";
    return 1;
  }
  const std::string path = argv[1];
  const absl::Status status =
      korvex::WriteWholeFile(path, korvex::tflite::BuildDemoImageClassifier());
  if (!status.ok()) {
    std::cerr << "Could not write " << path << ": " << status.message() << "\n";
    return 1;
  }
  return 0;
}
