// Packs the readable list of precomputed reshape schedules into the two
// files the compiler embeds: "solutions.bin" (the header "FRLT", max y, max
// x, max z, then each distinct stream once) and "lookup.bin" (an
// {offset, length} pair per key). Run by the build:
//
//   korvex_reshape_table_writer <list> <output directory>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace {

// Where a key's stream lies, in bytes from the start of solutions.bin. {0, 0} stays for a key the
// list never mentions and {0, 1} marks one listed as having none; a real stream has at least two
// bytes, so its length cannot be mistaken for either.
struct Entry {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// `entries` is sized by the bounds line, and its being empty is how the other steps tell that no
// bounds were read. `stream_offsets` maps a stream's bytes to its offset in the file.
struct Tables {
  uint32_t max_y = 0;
  uint32_t max_x = 0;
  uint32_t max_z = 0;
  std::string streams;
  std::map<std::string, uint32_t> stream_offsets;
  std::vector<Entry> entries;
};

[[noreturn]] void Fail(int line, const std::string& message) {
  std::fprintf(stderr, "reshape table list, line %d: %s\n", line,
               message.c_str());
  std::exit(1);
}

// Shifting makes the order little-endian on any host: 258 is written as the bytes 02 01 00 00.
void AppendWord(std::string& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(word >> 8 * i));
}

uint32_t Number(int line, absl::string_view text) {
  uint32_t value = 0;
  if (!absl::SimpleAtoi(text, &value)) {
    Fail(line, absl::StrCat("not a number: ", text));
  }
  return value;
}

// The entry of key (y, x, z), which must lie in the bounds.
Entry& EntryOf(Tables& tables, int line, uint32_t y, uint32_t x, uint32_t z) {
  if (tables.entries.empty()) Fail(line, "a key before the bounds");
  if (y < 1 || y > tables.max_y || x < 1 || x > tables.max_x || z < 4 ||
      z > tables.max_z || z % 4 != 0) {
    Fail(line,
         absl::StrCat("key (1, ", y, ", ", x, ", ", z, ") outside the tables"));
  }
  // z varies fastest, then x, then y, and z counts in fours from 4. With max x 4 and max z 16, key
  // (2, 3, 8) is at (1 * 4 + 2) * 4 + 1 = 25. The lookup file keeps this order, so its reader must
  // compute the same index.
  const size_t index =
      ((y - 1) * tables.max_x + (x - 1)) * (tables.max_z / 4) + (z / 4 - 1);
  return tables.entries[index];
}

void ReadLine(Tables& tables, int line, absl::string_view text) {
  const size_t comment = text.find('#');
  if (comment != absl::string_view::npos) text = text.substr(0, comment);
  const std::vector<absl::string_view> words =
      absl::StrSplit(text, ' ', absl::SkipWhitespace());
  if (words.empty()) return;
  if (words[0] == "bounds") {
    if (words.size() != 4 || !tables.entries.empty()) {
      Fail(line, "bounds <max y> <max x> <max z>, once, first");
    }
    tables.max_y = Number(line, words[1]);
    tables.max_x = Number(line, words[2]);
    tables.max_z = Number(line, words[3]);
    if (tables.max_y == 0 || tables.max_x == 0 || tables.max_z == 0 ||
        tables.max_z % 4 != 0) {
      Fail(line, "bounds must be positive, max z a multiple of 4");
    }
    tables.entries.resize(size_t{tables.max_y} * tables.max_x *
                          (tables.max_z / 4));
    return;
  }
  if (words[0] == "none") {
    if (words.size() != 4) Fail(line, "none <y> <x> <z or *>");
    const uint32_t y = Number(line, words[1]);
    const uint32_t x = Number(line, words[2]);
    if (words[3] == "*") {
      // The star covers each multiple of 4 up to max z: 4, 8 and 12 when that is 12.
      for (uint32_t z = 4; z <= tables.max_z; z += 4) {
        EntryOf(tables, line, y, x, z) = {0, 1};
      }
    } else {
      EntryOf(tables, line, y, x, Number(line, words[3])) = {0, 1};
    }
    return;
  }
  if (words[0] == "stream") {
    if (words.size() < 6) Fail(line, "stream <y> <x> <z> <two or more bytes>");
    std::string stream;
    for (size_t i = 4; i < words.size(); ++i) {
      uint32_t value = 0;
      // Exactly two digits keep the value within one byte; the parser alone would take longer
      // numbers.
      if (words[i].size() != 2 || !absl::SimpleHexAtoi(words[i], &value)) {
        Fail(line, absl::StrCat("not a hex byte: ", words[i]));
      }
      stream.push_back(static_cast<char>(value));
    }
    // Each distinct stream is stored once, after the header.
    auto [it, added] = tables.stream_offsets.try_emplace(
        stream, static_cast<uint32_t>(16 + tables.streams.size()));
    if (added) tables.streams += stream;
    EntryOf(tables, line, Number(line, words[1]), Number(line, words[2]),
            Number(line, words[3])) = {it->second,
                                       static_cast<uint32_t>(stream.size())};
    return;
  }
  Fail(line, absl::StrCat("unknown line kind ", words[0]));
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this test catches it too.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <list> <output directory>\n", argv[0]);
    return 1;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  Tables tables;
  std::string text;
  for (int line = 1; std::getline(list, text); ++line) {
    ReadLine(tables, line, text);
  }
  if (tables.entries.empty()) Fail(0, "no bounds");

  std::string solutions = "FRLT";
  AppendWord(solutions, tables.max_y);
  AppendWord(solutions, tables.max_x);
  AppendWord(solutions, tables.max_z);
  solutions += tables.streams;
  std::string lookup;
  // Each key takes eight bytes, listed or not, so entry 25 starts at byte 200.
  for (const Entry& entry : tables.entries) {
    AppendWord(lookup, entry.offset);
    AppendWord(lookup, entry.length);
  }
  const std::string directory = argv[2];
  Write(directory + "/solutions.bin", solutions);
  Write(directory + "/lookup.bin", lookup);
  return 0;
}
