/*
 * Maps a TFLite builtin code to the tfl operation that represents it, together with a function
 * that turns the node's options into attributes. FindBuiltinOp picks the entry, from a table built
 * on its first call or, for the basic LSTM kernel, from a constant beside it. The caller then runs
 * the entry's add_attributes, which reads the options through OptionsOf and appends them to the
 * caller's list through Attributes. Entries are constant and live as long as the program, so the
 * returned pointers may be kept. CallsSubgraphs is separate from the table: the builtins it
 * accepts have no entry there.
 */
#include "mlir/tfl/builtin_ops.h"

#include <string>

#include "absl/container/flat_hash_map.h"
#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {
namespace {

namespace schema = tflite::schema;
using schema::BuiltinOperator;

// Writes option fields as attributes: integers i32, floats f32, bools i1,
// enumerations as their schema names.
class Attributes {
 public:
  // Keeps references to both arguments, so an Attributes must not outlive the builder or the list.
  // The setters return the object itself for chaining, and each takes effect on the list at once;
  // there is no final step that commits them.
  Attributes(mlir::Builder& builder, mlir::NamedAttrList& list)
      : builder_(builder), list_(list) {}

  // Here and in the other setters append adds an entry without looking for one of the same name,
  // so an add_attributes function must write each name once.
  Attributes& Int(const char* name, int32_t value) {
    list_.append(name, builder_.getI32IntegerAttr(value));
    return *this;
  }
  Attributes& Float(const char* name, float value) {
    list_.append(name, builder_.getF32FloatAttr(value));
    return *this;
  }
  Attributes& Bool(const char* name, bool value) {
    list_.append(name, builder_.getBoolAttr(value));
    return *this;
  }
  // An enumeration value the schema does not name is written as its
  // decimal text.
  template <typename Enum>
  Attributes& Name(const char* name, Enum value, const char* (*name_of)(Enum)) {
    // The generated EnumName functions give an empty string for a value outside their range, hence
    // the test for empty text as well as for null.
    const char* text = name_of(value);
    // A padding of 1 is written as "VALID", while an unnamed 7 becomes "7". The attribute is a
    // string in both cases, so readers need to handle only one kind.
    list_.append(name, builder_.getStringAttr(
                           text != nullptr && *text != '\0'
                               ? std::string(text)
                               : std::to_string(static_cast<int>(value))));
    return *this;
  }
  // Fixes the attribute name that all operations with a fused activation share, so that they
  // cannot drift apart in spelling.
  Attributes& Activation(schema::ActivationFunctionType value) {
    return Name("fused_activation_function", value,
                schema::EnumNameActivationFunctionType);
  }
  Attributes& Padding(schema::Padding value) {
    return Name("padding", value, schema::EnumNamePadding);
  }
  // These two give a body access to the underlying objects for attribute kinds that have no setter
  // here.
  mlir::Builder& builder() { return builder_; }
  mlir::NamedAttrList& list() { return list_; }

 private:
  mlir::Builder& builder_;
  mlir::NamedAttrList& list_;
};

// The caller must name the options type that belongs to the node's builtin. A node that stores no
// options still yields a readable object holding the schema defaults, so callers need no null
// check.
template <typename Options>
const Options& OptionsOf(const tflite::Node& node) {
  return node.BuiltinOptionsOrDefault<Options>();
}

// Makes a table entry's add_attributes out of a short body, which can use `a`, `node`, `builder`
// and `list`. The lambda captures nothing, which is what lets it convert to the plain function
// pointer in BuiltinOp. The preprocessor splits arguments at commas outside parentheses, and
// braces do not protect them, so a body must not hold a bare comma such as the one in `int x, y;`.
#define TFL_ATTRIBUTES(body)                           \
  [](const tflite::Node& node, mlir::Builder& builder, \
     mlir::NamedAttrList& list) {                      \
    Attributes a(builder, list);                       \
    (void)node;                                        \
    body;                                              \
  }

// Used instead of a null pointer, so that add_attributes can be called on every entry without a
// check.
void NoAttributes(const tflite::Node&, mlir::Builder&, mlir::NamedAttrList&) {}

// Works for any options type with a fused_activation_function accessor. Each operator has its own
// options table in the schema, so the type has to be given even where the field looks the same.
template <typename Options>
void ActivationOnly(const tflite::Node& node, mlir::Builder& builder,
                    mlir::NamedAttrList& list) {
  // The temporary Attributes lives to the end of this statement, which is long enough because the
  // entries go straight into the caller's list.
  Attributes(builder, list)
      .Activation(OptionsOf<Options>(node).fused_activation_function());
}

// One function serves both pools, since the schema gives them the same options table. The order of
// the calls does not show in the operation: an attribute dictionary is sorted by name.
void Pool2D(const tflite::Node& node, mlir::Builder& builder,
            mlir::NamedAttrList& list) {
  const auto& o = OptionsOf<schema::Pool2DOptions>(node);
  Attributes(builder, list)
      .Int("filter_height", o.filter_height())
      .Int("filter_width", o.filter_width())
      .Activation(o.fused_activation_function())
      .Padding(o.padding())
      .Int("stride_h", o.stride_h())
      .Int("stride_w", o.stride_w());
}

// Both flags are written even when false, so a reader of the operation need not know the schema's
// defaults.
template <typename Options>
void Resize(const tflite::Node& node, mlir::Builder& builder,
            mlir::NamedAttrList& list) {
  const auto& o = OptionsOf<Options>(node);
  Attributes(builder, list)
      .Bool("align_corners", o.align_corners())
      .Bool("half_pixel_centers", o.half_pixel_centers());
}

// Shared by all the reductions in the table. The axes are no option: they arrive as the second
// operand.
void Reducer(const tflite::Node& node, mlir::Builder& builder,
             mlir::NamedAttrList& list) {
  Attributes(builder, list)
      .Bool("keep_dims", OptionsOf<schema::ReducerOptions>(node).keep_dims());
}

template <typename Options>
void BlockSize(const tflite::Node& node, mlir::Builder& builder,
               mlir::NamedAttrList& list) {
  Attributes(builder, list)
      .Int("block_size", OptionsOf<Options>(node).block_size());
}

// The number is copied from the options and not compared with the node's outputs, which the
// entries leave open through kVariadic.
template <typename Options>
void NumSplits(const tflite::Node& node, mlir::Builder& builder,
               mlir::NamedAttrList& list) {
  Attributes(builder, list)
      .Int("num_splits", OptionsOf<Options>(node).num_splits());
}

// Common to the two LSTM operations. `asymmetric` tells them apart: tfl.lstm carries
// asymmetric_quantize_inputs and tfl.basic_lstm does not, although both read the same options
// table.
template <typename Options>
void LstmOptions(const tflite::Node& node, mlir::Builder& builder,
                 mlir::NamedAttrList& list, bool asymmetric) {
  const auto& o = OptionsOf<Options>(node);
  Attributes a(builder, list);
  a.Activation(o.fused_activation_function())
      .Float("cell_clip", o.cell_clip())
      .Float("proj_clip", o.proj_clip())
      .Name("kernel_type", o.kernel_type(), schema::EnumNameLSTMKernelType);
  if (asymmetric) {
    a.Bool("asymmetric_quantize_inputs", o.asymmetric_quantize_inputs());
  }
}

// Held outside the table because the table has one entry per builtin code, and the LSTM code
// already leads to tfl.lstm. The two kernels differ in their operand and result counts, 5 and 4
// here against 24 and 1 there, so one entry could not describe both.
const BuiltinOp kBasicLstm = {"tfl.basic_lstm", 5, 4,
                              TFL_ATTRIBUTES(LstmOptions<schema::LSTMOptions>(
                                  node, builder, list, false))};

using Table = absl::flat_hash_map<BuiltinOperator, BuiltinOp>;

// Builds the whole mapping. Assigning a code twice would silently keep the later entry, so each
// code should appear once. The two numbers in an entry are operands first, then results.
Table MakeTable() {
  Table t;
  // For operators with two operands, one result and no options worth an attribute. An operator
  // that has an attribute to write needs a full entry instead, as ADD does below.
  auto binary = [&](BuiltinOperator op, const char* name) {
    t[op] = {name, 2, 1, NoAttributes};
  };
  auto unary = [&](BuiltinOperator op, const char* name) {
    t[op] = {name, 1, 1, NoAttributes};
  };
  // The four arithmetic operators can fuse an activation, each through its own options type, so
  // they do not go through `binary`.
  t[BuiltinOperator::ADD] = {"tfl.add", 2, 1,
                             ActivationOnly<schema::AddOptions>};
  t[BuiltinOperator::SUB] = {"tfl.sub", 2, 1,
                             ActivationOnly<schema::SubOptions>};
  t[BuiltinOperator::MUL] = {"tfl.mul", 2, 1,
                             ActivationOnly<schema::MulOptions>};
  t[BuiltinOperator::DIV] = {"tfl.div", 2, 1,
                             ActivationOnly<schema::DivOptions>};
  binary(BuiltinOperator::MINIMUM, "tfl.minimum");
  binary(BuiltinOperator::MAXIMUM, "tfl.maximum");
  binary(BuiltinOperator::POW, "tfl.pow");
  binary(BuiltinOperator::SQUARED_DIFFERENCE, "tfl.squared_difference");
  binary(BuiltinOperator::EQUAL, "tfl.equal");
  binary(BuiltinOperator::NOT_EQUAL, "tfl.not_equal");
  binary(BuiltinOperator::GREATER, "tfl.greater");
  binary(BuiltinOperator::GREATER_EQUAL, "tfl.greater_equal");
  binary(BuiltinOperator::LESS, "tfl.less");
  binary(BuiltinOperator::LESS_EQUAL, "tfl.less_equal");
  binary(BuiltinOperator::LOGICAL_AND, "tfl.logical_and");
  binary(BuiltinOperator::LOGICAL_OR, "tfl.logical_or");
  t[BuiltinOperator::ADD_N] = {"tfl.add_n", kVariadic, 1, NoAttributes};

  unary(BuiltinOperator::ABS, "tfl.abs");
  unary(BuiltinOperator::NEG, "tfl.neg");
  unary(BuiltinOperator::EXP, "tfl.exp");
  unary(BuiltinOperator::LOG, "tfl.log");
  unary(BuiltinOperator::SIN, "tfl.sin");
  unary(BuiltinOperator::COS, "tfl.cos");
  unary(BuiltinOperator::SQRT, "tfl.sqrt");
  unary(BuiltinOperator::RSQRT, "tfl.rsqrt");
  unary(BuiltinOperator::SQUARE, "tfl.square");
  unary(BuiltinOperator::FLOOR, "tfl.floor");
  unary(BuiltinOperator::ELU, "tfl.elu");
  unary(BuiltinOperator::LOGISTIC, "tfl.logistic");
  unary(BuiltinOperator::TANH, "tfl.tanh");
  unary(BuiltinOperator::RELU, "tfl.relu");
  unary(BuiltinOperator::RELU6, "tfl.relu6");
  unary(BuiltinOperator::RELU_N1_TO_1, "tfl.relu_n1_to_1");
  unary(BuiltinOperator::ZEROS_LIKE, "tfl.zeros_like");
  unary(BuiltinOperator::LOG_SOFTMAX, "tfl.log_softmax");
  unary(BuiltinOperator::CAST, "tfl.cast");
  unary(BuiltinOperator::DEQUANTIZE, "tfl.dequantize");
  t[BuiltinOperator::LEAKY_RELU] = {
      "tfl.leaky_relu", 1, 1,
      TFL_ATTRIBUTES(
          a.Float("alpha", OptionsOf<schema::LeakyReluOptions>(node).alpha()))};
  // The slopes are the second operand, unlike LEAKY_RELU, whose single slope is the alpha
  // attribute.
  binary(BuiltinOperator::PRELU, "tfl.prelu");
  t[BuiltinOperator::SOFTMAX] = {
      "tfl.softmax", 1, 1,
      TFL_ATTRIBUTES(
          a.Float("beta", OptionsOf<schema::SoftmaxOptions>(node).beta()))};
  t[BuiltinOperator::L2_NORMALIZATION] = {
      "tfl.l2_normalization", 1, 1, ActivationOnly<schema::L2NormOptions>};
  // The importer adds "qtype", the result type.
  t[BuiltinOperator::QUANTIZE] = {"tfl.quantize", 1, 1, NoAttributes};

  // The third operand is the bias. A node with only input and filter still fits, since a shorter
  // input list is filled up to the declared 3.
  t[BuiltinOperator::CONV_2D] = {
      "tfl.conv_2d", 3, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::Conv2DOptions>(node);
        a.Int("dilation_h_factor", o.dilation_h_factor())
            .Int("dilation_w_factor", o.dilation_w_factor())
            .Activation(o.fused_activation_function())
            .Padding(o.padding())
            .Int("stride_h", o.stride_h())
            .Int("stride_w", o.stride_w());
      })};
  t[BuiltinOperator::DEPTHWISE_CONV_2D] = {
      "tfl.depthwise_conv_2d", 3, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::DepthwiseConv2DOptions>(node);
        a.Int("dilation_h_factor", o.dilation_h_factor())
            .Int("dilation_w_factor", o.dilation_w_factor())
            .Activation(o.fused_activation_function())
            .Padding(o.padding())
            .Int("stride_h", o.stride_h())
            .Int("stride_w", o.stride_w())
            .Int("depth_multiplier", o.depth_multiplier());
      })};
  // Four operands: the output shape comes first, then the filter, the input and the bias.
  t[BuiltinOperator::TRANSPOSE_CONV] = {
      "tfl.transpose_conv", 4, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::TransposeConvOptions>(node);
        a.Padding(o.padding())
            .Int("stride_h", o.stride_h())
            .Int("stride_w", o.stride_w())
            .Activation(o.fused_activation_function());
      })};
  t[BuiltinOperator::MAX_POOL_2D] = {"tfl.max_pool_2d", 1, 1, Pool2D};
  t[BuiltinOperator::AVERAGE_POOL_2D] = {"tfl.average_pool_2d", 1, 1, Pool2D};
  // The result count is open because the weights format decides it: the shuffled format has a
  // second output.
  t[BuiltinOperator::FULLY_CONNECTED] = {
      "tfl.fully_connected", 3, kVariadic, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::FullyConnectedOptions>(node);
        a.Activation(o.fused_activation_function())
            .Name("weights_format", o.weights_format(),
                  schema::EnumNameFullyConnectedOptionsWeightsFormat)
            .Bool("keep_num_dims", o.keep_num_dims())
            .Bool("asymmetric_quantize_inputs", o.asymmetric_quantize_inputs());
      })};
  t[BuiltinOperator::BATCH_MATMUL] = {
      "tfl.batch_matmul", 2, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::BatchMatMulOptions>(node);
        a.Bool("adj_x", o.adj_x())
            .Bool("adj_y", o.adj_y())
            .Bool("asymmetric_quantize_inputs", o.asymmetric_quantize_inputs());
      })};
  // The importer adds the intermediates' types.
  t[BuiltinOperator::LSTM] = {"tfl.lstm", 24, 1,
                              TFL_ATTRIBUTES(LstmOptions<schema::LSTMOptions>(
                                  node, builder, list, true))};

  // A one-input RESHAPE gets its shape from the options in the importer.
  binary(BuiltinOperator::RESHAPE, "tfl.reshape");
  binary(BuiltinOperator::EXPAND_DIMS, "tfl.expand_dims");
  // The dimensions are a vector in the options and may be absent, which gives an empty array and
  // not a missing attribute. They are stored as 64-bit integers, unlike the i32 of Int, and
  // negative values are kept: {0, -1} becomes [0, -1].
  t[BuiltinOperator::SQUEEZE] = {
      "tfl.squeeze", 1, 1, TFL_ATTRIBUTES({
        const auto* dims =
            OptionsOf<schema::SqueezeOptions>(node).squeeze_dims();
        llvm::SmallVector<int64_t> values;
        if (dims != nullptr) values.assign(dims->begin(), dims->end());
        list.append("squeeze_dims", builder.getI64ArrayAttr(values));
      })};
  binary(BuiltinOperator::PAD, "tfl.pad");
  binary(BuiltinOperator::TRANSPOSE, "tfl.transpose");
  // A negative axis is passed on as it is; it is not resolved against the rank here.
  t[BuiltinOperator::CONCATENATION] = {
      "tfl.concatenation", kVariadic, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::ConcatenationOptions>(node);
        a.Int("axis", o.axis()).Activation(o.fused_activation_function());
      })};
  // values_count repeats the option and is not derived from the number of inputs.
  t[BuiltinOperator::PACK] = {
      "tfl.pack", kVariadic, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::PackOptions>(node);
        a.Int("values_count", o.values_count()).Int("axis", o.axis());
      })};
  t[BuiltinOperator::UNPACK] = {"tfl.unpack", 1, kVariadic, TFL_ATTRIBUTES({
                                  const auto& o =
                                      OptionsOf<schema::UnpackOptions>(node);
                                  a.Int("num", o.num()).Int("axis", o.axis());
                                })};
  t[BuiltinOperator::SPLIT] = {"tfl.split", 2, kVariadic,
                               NumSplits<schema::SplitOptions>};
  t[BuiltinOperator::SPLIT_V] = {"tfl.split_v", 3, kVariadic,
                                 NumSplits<schema::SplitVOptions>};
  t[BuiltinOperator::SLICE] = {"tfl.slice", 3, 1, NoAttributes};
  // The masks are bit sets copied as plain integers, with bit i standing for entry i of the index
  // operands. A begin_mask of 5, binary 101, therefore concerns entries 0 and 2.
  t[BuiltinOperator::STRIDED_SLICE] = {
      "tfl.strided_slice", 4, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::StridedSliceOptions>(node);
        a.Int("begin_mask", o.begin_mask())
            .Int("end_mask", o.end_mask())
            .Int("ellipsis_mask", o.ellipsis_mask())
            .Int("new_axis_mask", o.new_axis_mask())
            .Int("shrink_axis_mask", o.shrink_axis_mask())
            .Bool("offset", o.offset());
      })};
  binary(BuiltinOperator::TILE, "tfl.tile");
  binary(BuiltinOperator::FILL, "tfl.fill");
  binary(BuiltinOperator::REVERSE_V2, "tfl.reverse_v2");
  t[BuiltinOperator::GATHER] = {
      "tfl.gather", 2, 1, TFL_ATTRIBUTES({
        const auto& o = OptionsOf<schema::GatherOptions>(node);
        a.Int("axis", o.axis()).Int("batch_dims", o.batch_dims());
      })};
  t[BuiltinOperator::ONE_HOT] = {
      "tfl.one_hot", 4, 1,
      TFL_ATTRIBUTES(
          a.Int("axis", OptionsOf<schema::OneHotOptions>(node).axis()))};
  // Covers SELECT alone; SELECT_V2 is a different code with no entry.
  t[BuiltinOperator::SELECT] = {"tfl.select", 3, 1, NoAttributes};

  t[BuiltinOperator::RESIZE_BILINEAR] = {"tfl.resize_bilinear", 2, 1,
                                         Resize<schema::ResizeBilinearOptions>};
  t[BuiltinOperator::RESIZE_NEAREST_NEIGHBOR] = {
      "tfl.resize_nearest_neighbor", 2, 1,
      Resize<schema::ResizeNearestNeighborOptions>};
  t[BuiltinOperator::SPACE_TO_BATCH_ND] = {"tfl.space_to_batch_nd", 3, 1,
                                           NoAttributes};
  t[BuiltinOperator::BATCH_TO_SPACE_ND] = {"tfl.batch_to_space_nd", 3, 1,
                                           NoAttributes};
  t[BuiltinOperator::SPACE_TO_DEPTH] = {"tfl.space_to_depth", 1, 1,
                                        BlockSize<schema::SpaceToDepthOptions>};
  t[BuiltinOperator::DEPTH_TO_SPACE] = {"tfl.depth_to_space", 1, 1,
                                        BlockSize<schema::DepthToSpaceOptions>};

  t[BuiltinOperator::MEAN] = {"tfl.mean", 2, 1, Reducer};
  t[BuiltinOperator::SUM] = {"tfl.sum", 2, 1, Reducer};
  t[BuiltinOperator::REDUCE_MAX] = {"tfl.reduce_max", 2, 1, Reducer};
  t[BuiltinOperator::REDUCE_MIN] = {"tfl.reduce_min", 2, 1, Reducer};
  t[BuiltinOperator::REDUCE_ANY] = {"tfl.reduce_any", 2, 1, Reducer};
  t[BuiltinOperator::REDUCE_PROD] = {"tfl.reduce_prod", 2, 1, Reducer};

  // The importer adds "custom_code" and "custom_option".
  t[BuiltinOperator::CUSTOM] = {"tfl.custom", kVariadic, kVariadic,
                                NoAttributes};
  return t;
}

}  // namespace

// Only LSTM needs the node to choose its entry; for other codes the code alone decides. The result
// points to shared constant data that the caller must not free.
const BuiltinOp* FindBuiltinOp(int32_t builtin_code, const tflite::Node& node) {
  // Built once, on the first call, and initialized safely even if threads race to it. It is never
  // deleted, so no destructor runs at exit while a returned pointer is in use. It must also stay
  // unchanged after this: a flat_hash_map moves its values when it grows, which would leave
  // earlier results dangling.
  static const Table* const table = new Table(MakeTable());
  const auto op = static_cast<BuiltinOperator>(builtin_code);
  // Must come before the lookup, which would find tfl.lstm for this code. The code is tested first
  // so that options are read as LSTMOptions only for an LSTM node. Without stored options the
  // kernel type is the schema default, FULL, and the node goes on to the table.
  if (op == BuiltinOperator::LSTM &&
      OptionsOf<schema::LSTMOptions>(node).kernel_type() ==
          schema::LSTMKernelType::BASIC) {
    return &kBasicLstm;
  }
  // Codes the schema does not know, such as -3, are simply not found and give null.
  auto it = table->find(op);
  return it == table->end() ? nullptr : &it->second;
}

// FindBuiltinOp returns null for each of these four, so a caller that wants to tell them from
// other builtins without an entry has to ask here.
bool CallsSubgraphs(int32_t builtin_code) {
  switch (static_cast<BuiltinOperator>(builtin_code)) {
    case BuiltinOperator::WHILE:
    case BuiltinOperator::IF:
    case BuiltinOperator::CALL_ONCE:
    case BuiltinOperator::CALL:
      return true;
    // Also reached by codes the schema does not define, which therefore count as calling nothing.
    default:
      return false;
  }
}

}  // namespace korvex::mlir_tfl
