// The analysed syntax tree. The parser builds it with every name already bound
// (namespaces, variables to slots, functions to their definitions); the optimizer then
// rewrites it in place; the evaluator walks it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xml/document.h"
#include "xpath/arithmetic.h"
#include "xpath/comparison.h"
#include "xpath/context.h"
#include "xpath/item.h"
#include "xpath/sequence_type.h"
#include "xpath/side_vector.h"

namespace xpath {

struct FunctionDef;
struct StaticInfo;

enum class ExprKind : uint8_t {
  Literal,         // constant: value
  ContextItem,     // .
  LocalVariable,   // slot
  GlobalVariable,  // slot = the host's index
  Sequence,        // kids, comma operator; no kids = ()
  Range,           // kids[0] to kids[1]
  Or,
  And,
  GeneralCompare,  // compare_op
  ValueCompare,    // compare_op
  NodeIs,
  NodePrecedes,
  NodeFollows,
  Arithmetic,      // arith_op
  Negate,
  UnaryPlus,
  Union,
  Intersect,
  Except,
  InstanceOf,      // seq_type
  TreatAs,         // seq_type
  CastableAs,      // seq_type.item.atomic, allow_empty
  CastAs,          // seq_type.item.atomic, allow_empty
  For,             // kids[0..n-1] binding sequences (slots[i]), kids[n] the return expression
  Some,
  Every,
  If,              // kids: condition, then, else
  Root,            // leading "/": the root of the context node's tree
  Path,            // kids: first step, then the steps applied to each node in turn
  AxisStep,        // axis, test; kids = predicates
  Filter,          // kids[0] primary, kids[1..] predicates
  FunctionCall,    // function, kids = arguments
  // Made by share_repeated_subexpressions(): kids[0] has one value throughout each run
  // of the SharedScope that owns `slot`, computed where it is first needed and kept.
  Shared,
  // kids[0], with the shared values `slots` empty on entry and forgotten on exit.
  SharedScope,
};

enum class Axis : uint8_t {
  Child,
  Descendant,
  Attribute,
  Self,
  DescendantOrSelf,
  FollowingSibling,
  Following,
  Parent,
  Ancestor,
  PrecedingSibling,
  Preceding,
  AncestorOrSelf,
  // Internal: the attributes of the node and its descendants ("//@x" in one pass).
  DescendantOrSelfAttribute,
};

inline bool is_reverse_axis(Axis a) {
  return a == Axis::Parent || a == Axis::Ancestor || a == Axis::PrecedingSibling ||
         a == Axis::Preceding || a == Axis::AncestorOrSelf;
}

// A node test: kind (nullopt = any kind) and name constraints. Name tests use the
// principal node kind of the axis (attribute for the attribute axis, else element).
struct NodeTest {
  // The flags sit with kind so that the test packs into 24 bytes (an Expr holds one).
  std::optional<xml::NodeKind> kind;
  enum class NameMatch : uint8_t { Any, Exact, Namespace, Local } name_match = NameMatch::Any;
  // document-node(element(N)): the single element child must match element_test.
  bool document_element_test = false;
  bool never_matches = false;  // element(N, T) with a type no untyped node has
  bool names_type = false;     // element(N, T) / attribute(N, T) (pattern priorities)
  xml::NameId name = 0;   // Exact (for PIs: the target name in no namespace)
  xml::StrId ns = 0;      // Namespace (p:*)
  xml::StrId local = 0;   // Local (*:l)
  xml::NameId document_element_name = 0;  // 0 = any name

  bool matches(const xml::Document* doc, uint32_t index) const;  // inline, in axis.h
  bool document_element_matches(const xml::Document* doc, uint32_t index) const;
};

// Functions the evaluator knows by name: it answers exists/empty/boolean/not itself
// (stopping early), and position()/last() decide how a predicate can be evaluated.
enum class Builtin : uint8_t { None, Exists, Empty, Boolean, Not, Position, Last, Count };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// A prefix of a path whose nodes depend only on the node it starts from (the root for
// "/..." and "//...", the node ".." climbs to): the steps after `anchor` up to `step`,
// with that step's first `predicates` predicates. The evaluator keeps its nodes per
// start node for the run under `id`, which equal prefixes of any expression share.
// A prefix whose last predicate is "F = 'literal'" (value_id names F) is answered from
// the nodes before that predicate grouped by the strings F gives them: id names those.
struct CachedPrefix {
  uint32_t anchor = 0;      // kids[0..anchor] reach the start node
  uint32_t step = 0;        // index in the path's kids of the prefix's last step
  uint32_t predicates = 0;  // of that step; the rest are boolean, applied afterwards
  uint32_t id = 0;
  uint32_t value_id = 0;  // 0: the prefix's nodes are kept as they are
  std::string value;
  // Hold the ids' canonical forms registered while a compiled expression uses them, so
  // that a long process compiling ever new expressions does not keep every form it saw.
  std::shared_ptr<const void> id_hold, value_id_hold;
};

struct Expr {
  explicit Expr(ExprKind k) : kind(k) {}
  Expr(Expr&&) = default;
  Expr& operator=(Expr&&) = default;
  ~Expr();  // iterative: a deep tree must not exhaust the stack when freed
  // The one-byte fields come first and the vectors last, with no padding between them:
  // a stylesheet's expressions make thousands of these nodes, all built before the run.
  ExprKind kind;
  // Operators
  CompareOp compare_op = CompareOp::Eq;
  ArithmeticOp arith_op = ArithmeticOp::Add;
  bool allow_empty = false;  // cast as T?
  // Steps
  Axis axis = Axis::Child;
  // Function calls
  Builtin builtin = Builtin::None;

  // Optimizer findings.
  // Predicate known to give a boolean and to not read position() or last(): it can be
  // tested on one item at a time, with no position, and stops nothing.
  bool boolean_predicate = false;
  // Predicate that is last(): keeps the last item.
  bool last_predicate = false;
  // Predicate whose value does not depend on the focus ("[$i]"): evaluated once.
  bool focus_independent = false;
  // Step whose first predicate keeps the nodes with current()'s expanded name
  // ("[local-name()=local-name(current()) and namespace-uri()=namespace-uri(current())]"):
  // when current() is a named node, a name test replaces that predicate.
  bool same_name_as_current = false;

  // Variables and range bindings
  uint32_t slot = 0;
  // Types
  SequenceType seq_type;
  // Steps
  NodeTest test;

  std::vector<ExprPtr> kids;
  // Literal
  Sequence value;
  // Variables and range bindings
  SideVector<uint32_t> slots;
  // Function calls
  const FunctionDef* function = nullptr;
  // Path: its cached prefixes, shallowest first (all with the same anchor).
  SideVector<CachedPrefix> cached_prefixes;
  // Path: expanded names of elements and attributes it can only select nodes through.
  // When the context node's document has no node of one of them, the path is empty and
  // raises no error (see required_names.h).
  SideVector<xml::NameKey> required_names;
};

// A path or step whose last step is an axis step yields only nodes (or fails), so its
// effective boolean value is whether it yields any: exists() may be answered by it.
// A path ending in atomic values has no effective boolean value when it yields several.
inline bool yields_only_nodes(const Expr& e) {
  return e.kind == ExprKind::AxisStep ||
         (e.kind == ExprKind::Path && !e.kids.empty() && e.kids.back()->kind == ExprKind::AxisStep);
}

}  // namespace xpath
