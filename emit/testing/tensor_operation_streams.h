#ifndef KORVEX_EMIT_TESTING_TENSOR_OPERATION_STREAMS_H_
#define KORVEX_EMIT_TESTING_TENSOR_OPERATION_STREAMS_H_

// The streams of one small tensor operation, for emitter tests and
// benchmarks: a 4 x 8 block, the main walk with its z-out block loop, an
// input read of 64 bytes per position, parameters, partial sums and the
// output write.

#include <cstdint>
#include <initializer_list>

#include "emit/instruction_emitter.h"
#include "loops/nests/loop_nest.h"

namespace korvex::emit::testing {

struct TensorOperationStreams {
  // Every nest in rows of `row_width` bytes; the input and the parameters
  // of the given element kinds.
  explicit TensorOperationStreams(int32_t row_width = 0, int32_t input_kind = 0,
                                  int32_t parameter_kind = 0) {
    using tiles::NestLoop;
    const auto nest = [row_width](int32_t base,
                                  std::initializer_list<NestLoop> loops,
                                  int32_t kind = 0) {
      LoopNest nest;
      nest.base = base;
      nest.has_geometry = true;
      nest.element_kind = kind;
      nest.row_width = row_width;
      for (const NestLoop& loop : loops) nest.AddLoop(loop);
      return nest;
    };
    main =
        nest(0, {NestLoop("z", 0, 4, 1, true), NestLoop("x", 0, 8, 1, true)});
    main.MarkPosition(1, tiles::kTensorOperationPositionKind);
    main.SetAttribute17(4);
    input = nest(
        64, {NestLoop("zi", 0, 64, 4, true), NestLoop("x", 0, 512, 64, true)},
        input_kind);
    parameters = nest(0, {NestLoop("p", 0, 64, 4, true)}, parameter_kind);
    sums = nest(0, {NestLoop("s", 0, 16, 4, true)});
    sums.output_flag = true;
    sums.output_mode = 1;
    output = nest(1024, {NestLoop("zo", 0, 16, 4, true),
                         NestLoop("x", 0, 128, 16, true)});
  }

  // The operation of `kind` over the streams.
  TensorOperationArgs Args(int32_t kind = 1) const {
    TensorOperationArgs args;
    args.kind = kind;
    args.main = &main;
    args.activation = &input;
    args.parameters = &parameters;
    args.sums = &sums;
    args.output = &output;
    return args;
  }

  LoopNest main, input, parameters, sums, output;
};

}  // namespace korvex::emit::testing

#endif  // KORVEX_EMIT_TESTING_TENSOR_OPERATION_STREAMS_H_
