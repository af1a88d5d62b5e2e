// Values one die's accelerator function hands straight to a later die's
// accelerator function travel over the inter-die ring: each pair of dies
// gets a channel id, recorded on the four functions involved and, as a
// table, on "main".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/utils/vtid_attributes.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_USEINTERDIERINGPASS
#include "mlir/layer/device_passes/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kVtidMapAttr = "vtid_map";

struct InterDieEdge {
  int32_t source = 0;
  int32_t destination = 0;
  func::FuncOp source_die;
  func::FuncOp producer;
  unsigned result = 0;
  func::FuncOp destination_die;
  func::FuncOp consumer;
  unsigned operand = 0;
  int32_t vtid = 0;
};

// A launch of `device_type` calling a function of the module, with the
// function; a die's function must have a body.
std::optional<std::pair<DeviceLaunchFuncOp, func::FuncOp>> LaunchOf(
    Operation* op, llvm::StringRef device_type, ModuleOp module) {
  auto launch = llvm::dyn_cast_or_null<DeviceLaunchFuncOp>(op);
  if (!launch || launch.getDeviceType() != device_type) return std::nullopt;
  auto callee = module.lookupSymbol<func::FuncOp>(launch.getFuncAttr());
  if (!callee || (device_type == "DIE" && callee.isDeclaration()))
    return std::nullopt;
  return std::make_pair(launch, callee);
}

class UseInterDieRingPass
    : public impl::UseInterDieRingPassBase<UseInterDieRingPass> {
 public:
  llvm::StringRef getName() const override { return "CompilerPassA"; }

  void runOnOperation() override {
    ModuleOp module = getOperation();
    auto main = module.lookupSymbol<func::FuncOp>("main");
    if (!main) return;

    // Launches that share an instance id have no die of their own: they
    // stay off the ring.
    std::map<int32_t, DeviceLaunchFuncOp> dies;
    std::map<int32_t, int> id_count;
    main.walk([&](DeviceLaunchFuncOp launch) {
      const int32_t id = launch.getInstanceId();
      dies[id] = launch;
      ++id_count[id];
    });

    std::map<std::pair<int32_t, int32_t>, int32_t> channels;
    std::vector<std::pair<int32_t, int32_t>> channel_order;
    std::vector<InterDieEdge> edges;
    std::map<int32_t, size_t> out_sizes;
    std::map<int32_t, size_t> in_sizes;
    for (const auto& [id, die_launch] : dies) {
      if (id_count[id] != 1) continue;
      auto source = LaunchOf(die_launch, "DIE", module);
      if (!source) continue;
      Operation* source_return = source->second.front().getTerminator();
      for (OpResult result : die_launch->getResults()) {
        const unsigned k = result.getResultNumber();
        if (k >= source_return->getNumOperands()) continue;
        auto produced = llvm::dyn_cast<OpResult>(source_return->getOperand(k));
        auto producer = produced ? LaunchOf(produced.getOwner(), "XELO", module)
                                 : std::nullopt;
        if (!producer || !result.hasOneUse()) continue;
        OpOperand& use = *result.use_begin();
        auto destination = LaunchOf(use.getOwner(), "DIE", module);
        if (!destination) continue;
        const int32_t b = destination->first.getInstanceId();
        if (b <= id || id_count[b] != 1) continue;
        Block& entry = destination->second.front();
        if (use.getOperandNumber() >= entry.getNumArguments()) continue;
        BlockArgument argument = entry.getArgument(use.getOperandNumber());
        if (!argument.hasOneUse()) continue;
        OpOperand& inner_use = *argument.use_begin();
        auto consumer = LaunchOf(inner_use.getOwner(), "XELO", module);
        if (!consumer) continue;

        // The arrays take their sizes from a die's first edge; an edge
        // whose position lies outside them is left off the ring.
        const unsigned c = inner_use.getOperandNumber();
        auto size_of = [](const std::map<int32_t, size_t>& sizes, int32_t die,
                          size_t first) {
          auto found = sizes.find(die);
          return found == sizes.end() ? first : found->second;
        };
        const size_t out_size =
            size_of(out_sizes, id, producer->second.getNumResults());
        const size_t in_size =
            size_of(in_sizes, b, consumer->second.getNumArguments());
        if (k >= out_size || c >= in_size) continue;
        out_sizes[id] = out_size;
        in_sizes[b] = in_size;

        auto [channel, fresh] = channels.try_emplace(
            {id, b}, static_cast<int32_t>(channels.size()));
        if (fresh) channel_order.push_back({id, b});
        edges.push_back(InterDieEdge{id, b, source->second, producer->second, k,
                                     destination->second, consumer->second, c,
                                     channel->second});
      }
    }
    if (edges.empty()) return;
    WriteVtids(edges);

    Builder builder(module.getContext());
    llvm::SmallVector<Attribute> table;
    for (const auto& [source, destination] : channel_order) {
      table.push_back(
          builder.getI32IntegerAttr(channels[{source, destination}]));
      table.push_back(builder.getArrayAttr(
          {builder.getI32IntegerAttr(source),
           builder.getArrayAttr({builder.getI32IntegerAttr(destination)})}));
    }
    main->setAttr(kVtidMapAttr, builder.getArrayAttr(table));
  }

 private:
  // One array per source die, sized by its first edge's producer, and one
  // per destination die, sized by its first edge's consumer.
  static void WriteVtids(std::vector<InterDieEdge>& edges) {
    std::map<int32_t, std::vector<int32_t>> out;
    std::map<int32_t, std::vector<int32_t>> in;
    for (InterDieEdge& edge : edges) {
      auto [source, new_source] = out.try_emplace(edge.source);
      if (new_source) source->second.assign(edge.producer.getNumResults(), -1);
      source->second[edge.result] = edge.vtid;
      auto [destination, new_destination] = in.try_emplace(edge.destination);
      if (new_destination)
        destination->second.assign(edge.consumer.getNumArguments(), -1);
      destination->second[edge.operand] = edge.vtid;
    }
    for (InterDieEdge& edge : edges) {
      Builder builder(edge.producer.getContext());
      auto outputs = builder.getI32ArrayAttr(out[edge.source]);
      edge.source_die->setAttr(kOutputVtidsAttr, outputs);
      edge.producer->setAttr(kOutputVtidsAttr, outputs);
      auto inputs = builder.getI32ArrayAttr(in[edge.destination]);
      edge.destination_die->setAttr(kInputVtidsAttr, inputs);
      edge.consumer->setAttr(kInputVtidsAttr, inputs);
    }
  }
};

}  // namespace

std::unique_ptr<Pass> CreateUseInterDieRingPass() {
  return std::make_unique<UseInterDieRingPass>();
}

}  // namespace mlir::veltran_layer
