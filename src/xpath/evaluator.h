// Walks the analysed syntax tree. One Evaluator serves one evaluation of a compiled
// expression or pattern; it is cheap to make.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "xpath/ast.h"
#include "xpath/casting.h"
#include "xpath/context.h"
#include "xpath/function_library.h"
#include "xpath/name_index.h"
#include "xpath/prefix_cache.h"

namespace xpath {

// What an evaluation needs from its compiled unit, made once at compile time.
struct CompiledUnit {
  StaticInfo statics;
  PrefixResolver cast_prefix_resolver;  // for casts to xs:QName
};

void init_compiled_unit(CompiledUnit& unit, const StaticContext& context);

class Evaluator {
 public:
  // Inline: one is made for every expression or pattern evaluated.
  Evaluator(const CompiledUnit& unit, EvalContext& context) : unit_(unit), ctx_(context) {
    const int tz = context.dynamic ? context.dynamic->implicit_timezone_minutes : 0;
    compare_options_.implicit_timezone_minutes = tz;
    compare_options_.xpath1_compatible = unit.statics.xpath1_compatible;
    arithmetic_options_.implicit_timezone_minutes = tz;
    arithmetic_options_.xpath1_compatible = unit.statics.xpath1_compatible;
  }

  common::Result<Sequence> eval(const Expr& e);
  common::Result<bool> ebv(const Expr& e);
  // The general comparison `compare` with its operand kids[side] already evaluated to
  // `value` (predicates that differ only in the other operand share that value).
  common::Result<bool> general_compare_with(const Expr& compare, int side, const Sequence& value);

  // Filters items (in the order positions count) by predicates kids[first..end).
  common::Status apply_predicates(const std::vector<ExprPtr>& predicates, size_t first, std::vector<Item>& items,
                                  size_t end = SIZE_MAX);
  // One axis step from one node, appended in document order; with only the step's
  // first `predicate_end` predicates.
  common::Status step_from(const Expr& step, const xml::Node& node, std::vector<Item>& out,
                           size_t predicate_end = SIZE_MAX);

 private:
  common::Result<Sequence> eval_inner(const Expr& e);
  // ebv() of the expressions answered under the depth guard, and of the rest through
  // their values.
  [[gnu::noinline]] common::Result<bool> guarded_ebv(const Expr& e);
  // not(), boolean(), and exists()/empty() of a path: whether the argument's effective
  // boolean value is `same`.
  [[gnu::noinline]] common::Result<bool> boolean_of_argument(const Expr& e, bool same);
  [[gnu::noinline]] common::Result<bool> ebv_of_value(const Expr& e);
  // Counts `units` against the dynamic context's work limit; inline because it runs for
  // every expression evaluated, and most runs have no limit.
  common::Status charge_work(uint64_t units) {
    if (!ctx_.dynamic || ctx_.dynamic->work_limit == 0) return common::Status::success();
    return charge_limited_work(units);
  }
  common::Status charge_limited_work(uint64_t units);
  common::Result<Sequence> eval_path(const Expr& e);
  // The nodes (or values) of the path's first `steps` steps; without the test of the
  // whole path's required names when some are left out.
  common::Result<Sequence> eval_path_steps(const Expr& e, size_t steps);
  // Applies the path's steps kids[from..to) to `current` (the last of them with only
  // `last_predicates` predicates); `flat` and `sorted` describe `current`.
  common::Status apply_steps(const Expr& path, size_t from, size_t to, size_t last_predicates, Sequence& current,
                             bool& flat, bool& sorted);
  // The nodes of the deepest cached prefix of the path from the focus (filled on first
  // use); nullopt when the path is to be evaluated as written.
  struct PrefixNodes {
    const Sequence* nodes;
    size_t step;        // the prefix's last step
    size_t predicates;  // of that step's predicates, the ones already applied
  };
  std::optional<PrefixNodes> cached_prefix(const Expr& path);
  // Makes and keeps the prefix, from the shallower one `from` or else from `start`;
  // null when it is not to be kept.
  const Sequence* fill_prefix(const Expr& path, const CachedPrefix& point, const std::optional<PrefixNodes>& from,
                              const xml::Node& start);
  // Groups the nodes by the strings the operand F of the test "F = 'literal'" gives
  // each; false when one is not a string or an error occurs.
  bool group_by_value(const Expr& test, const Sequence& nodes, PrefixCache::Groups& groups, size_t& items);
  common::Result<bool> exists_after_prefix(const Expr& path, const PrefixNodes& prefix);
  common::Result<Sequence> eval_filter(const Expr& e);
  common::Result<Sequence> eval_function(const Expr& e);
  common::Result<Sequence> eval_general_compare(const Expr& e);
  // The boolean results of comparisons and of exists/empty/boolean/not, for boolean
  // contexts that need no sequence of them; nullopt: an empty value comparison, or a
  // call the evaluator does not answer itself.
  common::Result<bool> general_compare_of(const Expr& e);
  common::Result<bool> general_compare_values(const Expr& e, const Sequence& left, const Sequence& right);
  common::Result<std::optional<bool>> value_compare_of(const Expr& e);
  common::Result<std::optional<bool>> boolean_builtin(const Expr& e);
  common::Result<Sequence> eval_value_compare(const Expr& e);
  common::Result<Sequence> eval_node_compare(const Expr& e);
  common::Result<Sequence> eval_arithmetic(const Expr& e);
  common::Result<Sequence> eval_unary(const Expr& e);
  common::Result<Sequence> eval_set_operation(const Expr& e);
  common::Result<Sequence> eval_range(const Expr& e);
  // The bounds of a non-empty range; nullopt when it is empty.
  common::Result<std::optional<std::pair<Decimal, Decimal>>> range_bounds(const Expr& e);
  common::Result<std::optional<bool>> compare_with_range(const Expr& e);
  common::Status eval_for(const Expr& e, size_t binding, Sequence& out);
  common::Result<bool> eval_quantified(const Expr& e, size_t binding);
  common::Result<Sequence> eval_cast(const Expr& e);
  common::Result<Sequence> eval_root();
  common::Result<xml::Node> context_node(const char* code_if_atomic);
  // The context node; null when the context item is absent or atomic (context_node()
  // gives the error).
  const xml::Node* focus_node() const {
    return ctx_.focus.item && ctx_.focus.item->is_node() ? &ctx_.focus.item->node() : nullptr;
  }
  common::Result<bool> path_exists(const Expr& e);
  // The nodes a relative path of child steps (and a last attribute step) without
  // predicates selects from the context node, passed in document order to visit until
  // it returns false; of a Path, only its first `steps` steps. Unhandled: a path of
  // another form, or no context node; Empty: the visit was stopped; Value: it saw every
  // node.
  using NodeVisitor = bool (*)(void* state, const xml::Node& node);
  enum class InPlace : uint8_t { Unhandled, Empty, Value };
  InPlace visit_child_path(const Expr& path, NodeVisitor visit, void* state, size_t steps = SIZE_MAX);
  // The same for "//a/b" (a descent from the root, then child steps and a last
  // attribute step); Unhandled also when the root is not a document node.
  InPlace visit_rooted_path(const Expr& path, NodeVisitor visit, void* state);
  bool visit_child_steps(const Expr& path, size_t step, size_t steps, const xml::Node& node, NodeVisitor visit,
                         void* state);
  // The node of a path visit_child_path walks, when it selects at most one (Empty: none).
  InPlace single_node_of(const Expr& path, xml::Node& node);
  // The small tests stylesheets run on every line ("normalize-space(x) != ''",
  // "string-length(...) <= 2", "(amount) >= 0", "contains(' A B ', concat(' ', ., ' '))"),
  // answered without sequences, argument vectors or string copies (evaluator_strings.cpp).
  // Unhandled leaves the expression to the general evaluation, which also raises every
  // error; the rest give exactly what it gives.
  // An operand converted to xs:string?: a view into the tree, a literal or `scratch`.
  InPlace string_in_place(const Expr& e, std::string& scratch, std::string_view& out);
  // string-length() and count() as an integer.
  InPlace integer_in_place(const Expr& e, int64_t& out);
  // A general comparison with a literal.
  std::optional<bool> compare_in_place(const Expr& e);
  // "a/b/normalize-space(c) = 'S'": the strings of the path's last step against a string.
  std::optional<bool> strings_below_path_compare(const Expr& path, CompareOp op, std::string_view literal);
  // contains(), starts-with() and ends-with().
  std::optional<bool> boolean_call_in_place(const Expr& e);
  // "cast as" of one untyped node, parsed from its text where it lies.
  std::optional<Sequence> cast_in_place(const Expr& e);
  // "step/(a = b)" in a boolean context: the comparison on the step's one node, without
  // the sequence of its results; nullopt when the step is not of visit_child_path's
  // form or selects several nodes.
  common::Result<std::optional<bool>> compare_below_step(const Expr& path);
  // Amounts and rates read from the text of untyped nodes (evaluator_numbers.cpp), for the
  // sums and comparisons stylesheets run over every line: no value object per number.
  struct TextNumber {
    bool is_decimal = true;
    Decimal decimal;
    double dbl = 0;
  };
  // xs:decimal(N) or xs:double(N) of one untyped node, N "." or a path single_node_of
  // walks, read from its text at the focus.
  InPlace cast_number_in_place(const Expr& cast, TextNumber& out);
  // A general comparison of such a cast, alone or as the last step of a path of child
  // steps, with a literal or variable holding one number ("cac:Tax/xs:decimal(cbc:Percent)
  // = $rate").
  std::optional<bool> compare_numbers_in_place(const Expr& e);
  // sum() of such casts as the last step of any path, or of untyped nodes: one running
  // total; nullopt leaves the call to the general evaluation.
  common::Result<std::optional<Sequence>> sum_in_place(const Expr& e);
  // Not in 1.0 mode, nor when work is counted (the answers evaluate fewer expressions).
  bool in_place_allowed() const {
    return !unit_.statics.xpath1_compatible && (!ctx_.dynamic || ctx_.dynamic->work_limit == 0);
  }
  // The path is empty because the context node's document lacks one of its required
  // names; inline because every path is asked, and most have names that do occur.
  bool lacks_required_name(const Expr& path) const {
    const xml::Node* focus = focus_node();
    if (!focus) return false;  // evaluated as written, to raise the error
    const xml::Document* doc = focus->document();
    for (xml::NameKey key : path.required_names)
      if (!doc->has_name_key(key)) return doc->record(0).kind == xml::NodeKind::Document;
    return false;
  }
  common::Result<bool> exists_from(const Expr& path, size_t step, const xml::Node& node);
  common::Result<bool> exists_below_union(const Expr& path, const Expr& branch, const xml::Node& node);
  // Does `step` from `node` select a node (`last`), or one from which the path's steps
  // after `index` do?
  common::Result<bool> step_exists(const Expr& step, bool last, const Expr& path, size_t index,
                                   const xml::Node& node);
  // Does a step without predicates select a node from `node`?
  bool step_selects_any(const Expr& step, const xml::Node& node);
  common::Result<std::optional<AtomicValue>> single_atomic(const Expr& e, const char* what);
  // The value of a literal or local variable, readable without evaluating (or copying) it.
  const Sequence* stored_value(const Expr& e) const;
  // walk_axis for a step with `test` (the step's, or same_name_test's), through the
  // document's element index when it has one.
  template <class Visit>
  void walk(const Expr& step, const NodeTest& test, const xml::Node& node, Visit&& visit);
  // The name test that stands for a same_name_as_current step's first predicate, when
  // current() is a named node.
  std::optional<NodeTest> same_name_test(const Expr& step) const;
  // The element index of a document, once it is worth having.
  ElementNameIndex* name_index(const xml::Document* doc);
  // count() of a single step without materializing it; nullopt when not applicable.
  std::optional<uint64_t> count_step(const Expr& step);
  // Shared and SharedScope nodes. The value of a Shared node, computed on first use in
  // its scope; the pointer holds while that scope is evaluated.
  common::Result<const Sequence*> shared_value(const Expr& e);
  struct SharedFrame;
  // The frame of the scope that owns the Shared node's value; null outside it.
  SharedFrame* frame_of(const Expr& shared) const;
  [[gnu::noinline]] common::Result<Sequence> eval_shared(const Expr& e);
  [[gnu::noinline]] common::Result<bool> shared_ebv(const Expr& e);

  const CompiledUnit& unit_;
  EvalContext& ctx_;
  CompareOptions compare_options_;
  ArithmeticOptions arithmetic_options_;
  // The values of the SharedScopes being evaluated on this thread, innermost first (each
  // on the stack of the call evaluating it, and marked with its evaluator). Not a member:
  // evaluators are made for every pattern match, and most never meet a SharedScope.
  static thread_local SharedFrame* shared_frames_;
};

// Sorts nodes into document order and drops duplicates.
void sort_document_order(std::vector<Item>& nodes);
// Strictly ascending: in document order and without duplicates.
bool is_in_document_order(const std::vector<Item>& nodes);

}  // namespace xpath
