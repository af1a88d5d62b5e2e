#ifndef KORVEX_TESTS_VERIFIED_BUILD_H_
#define KORVEX_TESTS_VERIFIED_BUILD_H_

// Fails the test unless every instruction of a built model's main program
// passes the chip's verifier and its package and main executable verify.
// (The package check through the decoder cannot read every chip's
// instruction set: the mesh chips' default DMA of opcode 39 does not
// encode there.)

#include <cstdint>
#include <string>

#include "absl/types/span.h"
#include "backend/backend_session.h"
#include "backend/executable_builder.h"
#include "executable/executable_writer.h"
#include "executable/package_generated.h"
#include "gtest/gtest.h"
#include "isa/instruction_verifier.h"

namespace korvex::testing {

inline bool ExecutableVerifies(const std::string& bytes) {
  return executable::VerifyExecutable(absl::Span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

inline void ExpectBuildVerifies(const backend::ExecutableBuilder& builder,
                                const ChipConfig& chip) {
  const isa::InstructionVerifier verifier(chip);
  EXPECT_FALSE(builder.ProgramInstructions().empty());
  for (const isa::InstructionProto& instruction :
       builder.ProgramInstructions()) {
    const absl::Status verified = verifier.Verify(instruction);
    EXPECT_TRUE(verified.ok()) << instruction.name() << ": " << verified;
  }
  const std::string package = backend::PackModelExecutables(builder);
  flatbuffers::Verifier package_verifier(
      reinterpret_cast<const uint8_t*>(package.data()), package.size());
  EXPECT_TRUE(executable::format::VerifyPackageBuffer(package_verifier));
  EXPECT_TRUE(ExecutableVerifies(builder.executable_bytes()));
}

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_VERIFIED_BUILD_H_
