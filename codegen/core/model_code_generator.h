#ifndef KORVEX_CODEGEN_CORE_MODEL_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_CORE_MODEL_CODE_GENERATOR_H_

// The code-generation context of one model. The model's compilation builds
// one after the tensor-graph compiler has run and the layer layouts are
// assigned; model code generation then drives it program by program and
// layer by layer, and every layer generator, movement generator and support
// routine takes it first. It owns copies of the chip configuration and the
// compiler options, the instruction emitter, the allocators, the mirror of
// the sync counters, the sub-generators, the programs being written and the
// tables that tie scalar registers to the model's inputs, outputs and
// memory regions. Operations of the context that emit code live in files of
// their own (programs.h, fences.h, layer_prologue.h, ...).

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "codegen/movement/sub_generator_factories.h"
#include "codegen/subgen/integer_multiply_code_generator.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/code_generator.h"
#include "emit/hib_code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/load_store_code_generator.h"
#include "emit/parameter_stream_info.h"
#include "emit/register_allocator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/spill_memory_layout.h"
#include "emit/system_config.h"
#include "emit/unsigned_code_generator.h"
#include "executable/executable_records.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/memory_buffer.h"
#include "program/instruction_groups.h"
#include "program/program_optimizer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compute_graph/fully_connected_graphs.h"
#include "tiles/relayout/parameter_relayout.h"

namespace korvex::executable {
class ParameterCachingInfo;
}  // namespace korvex::executable

// Declared only, to keep this header light; a file that uses one includes
// its header.
namespace korvex::emit {
class TensorMovementCodeGenerator;
class VirtualChannelManager;
}  // namespace korvex::emit

namespace korvex::codegen {

using emit::RegisterPair;
using Program = std::vector<isa::InstructionProto>;

// One model input or output for one thread whose address the runtime puts
// into scalar memory: the buffer that holds the address words, the
// tensor's bytes, "<tensor>::<thread>", 2 for an input or 1 for an output,
// and the thread.
struct ModelIoRecord {
  model::ScalarMemoryBuffer buffer;
  int64_t byte_size = 0;
  std::string name;
  int32_t direction = 0;
  int32_t thread = 0;
};

// The scalar-memory buffer of a region's address, when the address reaches
// its registers through scalar memory.
using RegionRecord = std::optional<model::ScalarMemoryBuffer>;

// The scalar-memory rows a program's generation reached: the highest
// bottom-pool boundary and the lowest top-pool boundary.
struct ScalarMemoryMarks {
  int32_t highest_bottom_boundary = 0;
  int32_t lowest_top_boundary = 0;
};

// The weight images of each layer whose weights the tiles read in the order
// of its compute loops: one list of z-out block images per parameter
// layout (one per thread layout for an SFC layer, else exactly one). The
// layer's generator records them; the executable's parameter writers copy
// them unchanged.
using RelayoutPlans =
    absl::flat_hash_map<const Layer*, std::vector<tiles::RelayoutBlocks>>;

// One bit per tile and one for the scalar core (the last used bit); wide
// enough for any grid the chip configurations describe.
inline constexpr int32_t kTileBitmapBits = 1024;
using TileBitmap = std::bitset<kTileBitmapBits>;

class ModelCodeGenerator {
 public:
  // All five are required (fatal when null, in argument order). The
  // partitioner and the compile state must outlive the context; so must
  // `layer_info`, which is the same compile state today.
  ModelCodeGenerator(const ChipConfig* config,
                     const CompilerOptions* compiler_options,
                     const tiles::TensorGraphCompiler* partitioner,
                     tiles::ModelCompileState* layer_info,
                     tiles::ModelCompileState* compile_target);
  ModelCodeGenerator(const ModelCodeGenerator&) = delete;
  ModelCodeGenerator& operator=(const ModelCodeGenerator&) = delete;
  ~ModelCodeGenerator();

  // At the start of every program sequence: drops the programs, empties
  // scalar memory, resets the tile, mesh, narrow-to-narrow, movement and
  // narrow-wide generators, frees every virtual channel, and clears the
  // named offsets and the parameter streams.
  void ResetProgramState();

  // The bitmap of the tile at `tile` (row, column inside a thread) in every
  // thread's block; the scalar core's bit stays clear.
  TileBitmap MakeTileBitmap(const TileCoord& tile) const;

  // Whether an output's tensor is selected by option 13: every name with
  // 13.3, else the names listed in 13.2.
  bool IsTensorNameSelected(const std::string& name) const;

  // Copies of the chip configuration and the compiler options, and the
  // view of the chip the framework objects take as their "system" (the
  // narrow-memory size the compile plans with: option 107 when positive,
  // else the tile's).
  const CodeGenerationConfig& codegen_config() const { return codegen_config_; }
  const ChipConfig& config() const { return codegen_config_.config; }
  const CompilerOptions& compiler_options() const {
    return codegen_config_.options;
  }
  const emit::SystemConfig& system() const { return codegen_config_.system; }

  // ---- The services, in construction order.
  const tiles::TensorGraphCompiler& partitioner() const {
    return *partitioner_;
  }
  tiles::ModelCompileState& layer_info() const { return *layer_info_; }
  tiles::ModelCompileState& compile_target() const { return *compile_target_; }
  const Parallelism& parallelism() const { return parallelism_; }
  const isa::IdManager& id_manager() const { return id_manager_; }
  const emit::InstructionEmitter& instruction_emitter() const {
    return instruction_emitter_;
  }
  tiles::SyncFlags& sync_flags() { return sync_flags_; }
  const tiles::SyncFlags& sync_flags() const { return sync_flags_; }
  emit::RegisterAllocator& register_allocator() { return register_allocator_; }
  emit::ScalarMemoryAllocator& scalar_memory_allocator() {
    return scalar_memory_allocator_;
  }
  // The program passes' settings: option copy, the two DMA sizes, 7.50.
  const program::ProgramOptimizer& program_optimizer() const {
    return program_optimizer_;
  }
  // NOP insertion spaces scalar loads (2.122 off).
  bool nop_load_rule() const { return nop_load_rule_; }
  const tiles::MemoryGeometry& memory_geometry() const {
    return memory_geometry_;
  }
  // The access widths of the chip's own memories (no option 107), built
  // once for the compute graphs that code generation builds per tile.
  const tiles::AccessWidthTable& chip_access_widths() const {
    return chip_access_widths_;
  }
  // The fully connected operations built so far, over those widths.
  tiles::FullyConnectedGraphs& fully_connected_graphs() {
    return fully_connected_graphs_;
  }
  emit::VirtualChannelManager& vc_manager() { return *vc_manager_; }
  emit::SpillMemoryLayout& spill_memory_layout() {
    return spill_memory_layout_;
  }

  // Null until model code generation sets it, and when caching is off.
  const executable::ParameterCachingInfo* parameter_caching_info() const {
    return parameter_caching_info_;
  }
  void set_parameter_caching_info(
      const executable::ParameterCachingInfo* info) {
    parameter_caching_info_ = info;
  }

  // ---- The sub-generators (a slot stays empty while its generator is
  // not built for the chip).
  const SubGenerators& sub_generators() const { return sub_generators_; }
  emit::UnsignedCodeGenerator* unsigned_code_generator() const {
    return sub_generators_.unsigned_code_generator.get();
  }
  IntegerMultiplyCodeGenerator* integer_multiply_code_generator() const {
    return sub_generators_.integer_multiply_code_generator.get();
  }
  emit::LoadStoreCodeGenerator* load_store_code_generator() const {
    return sub_generators_.load_store_code_generator.get();
  }
  emit::HibCodeGenerator* hib_code_generator() const {
    return sub_generators_.hib_code_generator.get();
  }
  emit::ScalarCoreCodeGenerator* scalar_core_code_generator() const {
    return sub_generators_.scalar_core_code_generator.get();
  }
  emit::TileCodeGenerator* tile_code_generator() const {
    return sub_generators_.tile_code_generator.get();
  }
  NarrowWideCodeGenerator* narrow_wide_code_generator() const {
    return sub_generators_.narrow_wide_code_generator.get();
  }
  MeshCodeGenerator* mesh_code_generator() const {
    return sub_generators_.mesh_code_generator.get();
  }
  NarrowToNarrowCodeGeneratorInterface* narrow_to_narrow_code_generator()
      const {
    return sub_generators_.narrow_to_narrow_code_generator.get();
  }
  emit::TensorMovementCodeGenerator* tensor_movement_code_generator() const {
    return sub_generators_.tensor_movement_code_generator.get();
  }

  // ---- Chip constants, in bytes except the tile counts.
  // 3.32: the row of memory type 9.
  int32_t unit_width() const { return unit_width_; }
  // 3.10 x 3.32: one wide-memory row, memory type 8.
  int32_t wide_row_units() const { return wide_row_units_; }
  // 3.20: one narrow-memory word, memory type 10.
  int32_t lane_count() const { return lane_count_; }
  int32_t tile_count() const { return tile_count_; }
  int32_t grid_tile_count() const { return grid_tile_count_; }
  int32_t word_bytes_a() const { return word_bytes_a_; }
  // 2.41 / 8: the row of memory type 5.
  int32_t word_bytes_b() const { return word_bytes_b_; }
  // 2.51 / 8: the row of memory type 6, the unit of cached parameters.
  int32_t parameter_row_bytes() const { return parameter_row_bytes_; }
  bool parameter_caching_enabled() const { return parameter_caching_enabled_; }

  // ---- Programs. The last program is the current one.
  const LayerGraph* model() const { return model_; }
  void set_model(const LayerGraph* model) { model_ = model; }
  std::vector<Program>& programs() { return programs_; }
  const std::vector<Program>& programs() const { return programs_; }
  // The current program; fatal when there is none.
  Program& current_program();
  Program& instructions() { return instructions_; }
  Program& caching_instructions() { return caching_instructions_; }
  // The layers whose code each program holds (empty for the model's own
  // framing), beside programs() until they are flattened.
  std::vector<std::string>& program_layers() { return program_layers_; }
  // Once flattened: where each layer's code starts in instructions(), in
  // order, so that a failure at an instruction can name its layer.
  std::vector<std::pair<int32_t, std::string>>& instruction_layers() {
    return instruction_layers_;
  }
  // The layers whose code holds instruction `index` of instructions(), or
  // an empty string.
  std::string LayerOfInstruction(int32_t index) const;

  // Per-tile instructions gathered under instruction ids, and the per-tile
  // lists they are merged through.
  emit::InstructionList& instruction_list() {
    return group_generator_.instruction_list();
  }
  program::InstructionGroups& instruction_groups() {
    return instruction_groups_;
  }
  // Per program index at a loop's back edge, the program indices at its
  // entries.
  absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>>&
  loop_program_edges() {
    return loop_program_edges_;
  }

  std::vector<const Layer*>& cached_layers() { return cached_layers_; }
  // Input-shard offsets and host-buffer offsets of named transfers.
  absl::flat_hash_map<std::string, int64_t>& named_offsets() {
    return named_offsets_;
  }
  emit::ParameterStreamInfo& parameter_stream_names() {
    return parameter_stream_names_;
  }

  // ---- Address registers.
  // Tensor name to one register pair per thread.
  absl::flat_hash_map<std::string, std::vector<RegisterPair>>&
  input_registers() {
    return input_registers_;
  }
  absl::flat_hash_map<std::string, std::vector<RegisterPair>>&
  output_registers() {
    return output_registers_;
  }
  RegisterPair& parameter_registers() { return parameter_registers_; }
  std::optional<RegisterPair>& scratch_registers() {
    return scratch_registers_;
  }
  std::optional<int32_t>& loop_iteration_register() {
    return loop_iteration_register_;
  }
  std::optional<int32_t>& loop_offset_register() {
    return loop_offset_register_;
  }

  // The position of every layer generated so far in the compile target's
  // list, by name.
  std::map<std::string, int32_t>& layer_index_by_name() {
    return layer_index_by_name_;
  }

  // ---- Model code generation's tables of jumps and loops.
  // The program opened for each generated layer.
  absl::flat_hash_map<const Layer*, int32_t>& layer_programs() {
    return layer_programs_;
  }
  // A jump's label to the program it lands in (back edges).
  std::map<std::string, int32_t>& labels() { return labels_; }
  // A jump's label to the layer whose program it lands in.
  std::map<std::string, const Layer*>& jump_targets() { return jump_targets_; }
  // The loop-start program of the loop of layers being generated; -1 when
  // no loop is open.
  int32_t& open_loop() { return open_loop_; }
  // Set at the first loop header: the output bytes of the largest loop
  // layer, and that times the loop's iteration count, the scratch memory
  // the executable reserves for every tile group's loop passes.
  std::optional<int32_t>& loop_output_stride() { return loop_output_stride_; }
  std::optional<int32_t>& loop_output_size() { return loop_output_size_; }
  // The iteration count of every loop layer's loop, by layer name.
  absl::flat_hash_map<std::string, int32_t>& loop_iterations_by_layer_name() {
    return loop_iterations_by_layer_name_;
  }
  const absl::flat_hash_map<std::string, int32_t>&
  loop_iterations_by_layer_name() const {
    return loop_iterations_by_layer_name_;
  }
  // The natural loops of the compile target's layers; null before model
  // code generation builds them.
  const GraphLoopAnalysis* graph_loops() const { return graph_loops_.get(); }
  void set_graph_loops(std::unique_ptr<GraphLoopAnalysis> analysis) {
    graph_loops_ = std::move(analysis);
  }
  // The layers whose parameters reach the chip: the cached ones first,
  // then the others, each in layer order.
  std::vector<const Layer*>& parameter_layers() { return parameter_layers_; }
  // The layers whose parameters the model's streamed preload carries.
  std::set<std::string>& preloaded_layer_names() {
    return preloaded_layer_names_;
  }
  // Loop-bound inputs and outputs (and members of the loops model code
  // generation handles), by layer name.
  absl::flat_hash_map<std::string, int32_t>& loop_id_by_layer_name() {
    return loop_id_by_layer_name_;
  }

  // Transfer increments counted while counting is on; counting is on when
  // all parameters of a model with loops are preloaded.
  bool& counting_enabled() { return counting_enabled_; }
  bool counting_enabled() const { return counting_enabled_; }
  int64_t& counted_increments() { return counted_increments_; }

  std::vector<ModelIoRecord>& input_records() { return input_records_; }
  std::vector<ModelIoRecord>& output_records() { return output_records_; }
  RegionRecord& parameter_region() { return parameter_region_; }
  RegionRecord& scratch_region() { return scratch_region_; }
  RegionRecord& caching_parameter_region() { return caching_parameter_region_; }
  // The main program's marks, set when its generation ends.
  std::optional<ScalarMemoryMarks>& main_scalar_memory_marks() {
    return main_scalar_memory_marks_;
  }
  // The executable's record of every output, by output name.
  std::map<std::string, executable::ExecutableLayerRecord>& slice_layouts() {
    return slice_layouts_;
  }
  // The weight images the layer generators laid out, by layer.
  RelayoutPlans& relayout_plans() { return relayout_plans_; }
  const RelayoutPlans& relayout_plans() const { return relayout_plans_; }
  // Scalar-memory rows of the last parameter rows relayed through the
  // scalar core, oldest first, as many as a later relay's receive may
  // find not yet sent (fewer than the rows it receives ahead of the sends).
  std::vector<int32_t>& relayed_rows_in_flight() {
    return relayed_rows_in_flight_;
  }
  // Scalar-memory rows relays received past what their sends take out,
  // since the last wait for every row received.
  std::vector<int32_t>& relayed_rows_never_sent() {
    return relayed_rows_never_sent_;
  }
  // Where the last relay's pull to the scalar core ran, if any: its ring
  // channel and the tile that sent it.
  struct RelayPull {
    int32_t channel = 0;
    int32_t row = 0;
    int32_t column = 0;
  };
  std::optional<RelayPull>& last_relay_pull() { return last_relay_pull_; }

 private:
  // The configuration and options, both checked non-null ("config"
  // first).
  struct RequiredConfig {
    const ChipConfig& config;
    const CompilerOptions& options;
  };
  static RequiredConfig Require(const ChipConfig* config,
                                const CompilerOptions* compiler_options);
  ModelCodeGenerator(RequiredConfig required,
                     const tiles::TensorGraphCompiler* partitioner,
                     tiles::ModelCompileState* layer_info,
                     tiles::ModelCompileState* compile_target);

  const CodeGenerationConfig codegen_config_;
  const tiles::TensorGraphCompiler* const partitioner_;
  tiles::ModelCompileState* const layer_info_;
  tiles::ModelCompileState* const compile_target_;
  const Parallelism parallelism_;
  const isa::IdManager id_manager_;
  const emit::InstructionEmitter instruction_emitter_;
  tiles::SyncFlags sync_flags_;
  emit::RegisterAllocator register_allocator_;
  emit::ScalarMemoryAllocator scalar_memory_allocator_;
  const program::ProgramOptimizer program_optimizer_;
  const bool nop_load_rule_;
  const tiles::MemoryGeometry memory_geometry_;
  const tiles::AccessWidthTable chip_access_widths_;
  tiles::FullyConnectedGraphs fully_connected_graphs_;
  const std::unique_ptr<emit::VirtualChannelManager> vc_manager_;
  emit::SpillMemoryLayout spill_memory_layout_;
  const executable::ParameterCachingInfo* parameter_caching_info_ = nullptr;

  emit::ParameterStreamInfo parameter_stream_names_;
  // Destroyed before every service they point at.
  SubGenerators sub_generators_;

  const int32_t unit_width_;
  const int32_t wide_row_units_;
  const int32_t lane_count_;
  const int32_t tile_count_;
  const int32_t grid_tile_count_;
  const int32_t word_bytes_a_;
  const int32_t word_bytes_b_;
  const int32_t parameter_row_bytes_;
  const bool parameter_caching_enabled_;

  const LayerGraph* model_ = nullptr;
  std::vector<Program> programs_;
  std::vector<std::string> program_layers_;
  std::vector<std::pair<int32_t, std::string>> instruction_layers_;
  Program instructions_;
  Program caching_instructions_;
  // Its per-tile instruction list is the context's.
  emit::TileCodeGenerator group_generator_;
  program::InstructionGroups instruction_groups_;
  absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>>
      loop_program_edges_;
  std::vector<const Layer*> cached_layers_;
  absl::flat_hash_map<std::string, int64_t> named_offsets_;
  absl::flat_hash_map<std::string, std::vector<RegisterPair>> input_registers_;
  absl::flat_hash_map<std::string, std::vector<RegisterPair>> output_registers_;
  RegisterPair parameter_registers_ = {-1, -1};
  std::optional<RegisterPair> scratch_registers_;
  std::optional<int32_t> loop_iteration_register_;
  std::optional<int32_t> loop_offset_register_;
  std::map<std::string, int32_t> layer_index_by_name_;
  absl::flat_hash_map<const Layer*, int32_t> layer_programs_;
  std::map<std::string, int32_t> labels_;
  std::map<std::string, const Layer*> jump_targets_;
  int32_t open_loop_ = -1;
  std::optional<int32_t> loop_output_stride_;
  std::optional<int32_t> loop_output_size_;
  absl::flat_hash_map<std::string, int32_t> loop_iterations_by_layer_name_;
  std::unique_ptr<GraphLoopAnalysis> graph_loops_;
  std::vector<const Layer*> parameter_layers_;
  std::set<std::string> preloaded_layer_names_;
  absl::flat_hash_map<std::string, int32_t> loop_id_by_layer_name_;
  bool counting_enabled_ = false;
  int64_t counted_increments_ = 0;
  std::vector<ModelIoRecord> input_records_;
  std::vector<ModelIoRecord> output_records_;
  RegionRecord parameter_region_;
  RegionRecord scratch_region_;
  RegionRecord caching_parameter_region_;
  std::optional<ScalarMemoryMarks> main_scalar_memory_marks_;
  std::map<std::string, executable::ExecutableLayerRecord> slice_layouts_;
  RelayoutPlans relayout_plans_;
  std::vector<int32_t> relayed_rows_in_flight_;
  std::vector<int32_t> relayed_rows_never_sent_;
  std::optional<RelayPull> last_relay_pull_;
};

// The access table of the chip's memories, its narrow memory the
// compile's (the context's system size).
tiles::AccessWidthTable MemoryAccessTable(const ModelCodeGenerator& context);

// a / b; fatal when b does not divide a.
int32_t ExactDivide(int32_t a, int32_t b);

// OK when `ok`, else INTERNAL "Compiler internal error.".
absl::Status OkOrInternalError(bool ok);
// OK for an OK status and a layer refused as too large for the chip (the
// refusal passed on, so that the layer stays on the CPU), else INTERNAL
// "Compiler internal error." (the inner message kept only as its reason).
absl::Status InternalErrorUnlessOk(const absl::Status& status);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_MODEL_CODE_GENERATOR_H_
