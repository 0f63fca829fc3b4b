// The small string and number tests of the evaluator, answered in place: stylesheets
// run them on every invoice line, where making argument sequences, atomized copies of
// the text and result sequences costs more than the test itself.
#include <algorithm>

#include "common/whitespace.h"
#include "xpath/casting.h"
#include "xpath/evaluator.h"
#include "xpath/functions/substring_index.h"
#include "xpath/functions/utf8.h"
#include "xpath/stack_guard.h"
#include "xpath/values.h"

namespace xpath {

using common::Result;

namespace {

// The standard functions answered here, recognised by their definitions.
struct InPlaceCalls {
  // Calls are recognised by comparing Expr::function with these pointers, not by name, so a user
  // function that is also called normalize-space in another namespace does not match.
  const FunctionDef* normalize_space;
  const FunctionDef* normalize_space_of_context;
  const FunctionDef* upper_case;
  const FunctionDef* lower_case;
  const FunctionDef* substring_before;
  const FunctionDef* substring_after;
  const FunctionDef* concat;
  const FunctionDef* string_length;
  const FunctionDef* count;
  const FunctionDef* contains;
  const FunctionDef* starts_with;
  const FunctionDef* ends_with;
};

const InPlaceCalls& in_place_calls() {
  // Looked up once, on first use; the language makes the initialization of a local static safe
  // when threads arrive together.
  static const InPlaceCalls calls = [] {
    const FunctionLibrary& lib = standard_library();
    auto fn = [&](std::string_view local, int arity) { return lib.find(xml::name_pool().name(xml::kFnNs, local), arity); };
    InPlaceCalls c;
    c.normalize_space = fn("normalize-space", 1);
    c.normalize_space_of_context = fn("normalize-space", 0);
    c.upper_case = fn("upper-case", 1);
    c.lower_case = fn("lower-case", 1);
    c.substring_before = fn("substring-before", 2);
    c.substring_after = fn("substring-after", 2);
    // Looked up with two arguments. A call with more is recognised only if its function is this
    // same definition, and string_in_place then joins all its arguments.
    c.concat = fn("concat", 2);
    c.string_length = fn("string-length", 1);
    c.count = fn("count", 1);
    c.contains = fn("contains", 2);
    c.starts_with = fn("starts-with", 2);
    c.ends_with = fn("ends-with", 2);
    return c;
  }();
  return calls;
}

// Nested string calls recurse here without passing eval(), which guards the depth; they
// give up well before its limit, so that the general evaluation raises its error.
constexpr uint32_t kInPlaceDepth = 10000;

// Counts one level of nesting for as long as it lives. The destructor takes it back on every
// return, so the many early exits of string_in_place cannot leave the depth too high.
struct NestedCall {
  explicit NestedCall(EvalContext& c) : ctx(c) { ++ctx.depth; }
  ~NestedCall() { --ctx.depth; }
  EvalContext& ctx;
};

// Applies an operator to two plain values of one type. String comparisons pass the sign of
// compare() and 0: "a" against "b" gives a negative number, so Lt holds.
template <class T>
bool holds(CompareOp op, T a, T b) {
  switch (op) {
    case CompareOp::Eq: return a == b;
    case CompareOp::Ne: return a != b;  // also for NaN, as in the general comparison
    case CompareOp::Lt: return a < b;
    case CompareOp::Le: return a <= b;
    case CompareOp::Gt: return a > b;
    case CompareOp::Ge: return a >= b;
  }
  return false;
}

// The operator to use once the operands have changed places: "5 < x" becomes "x > 5". It is a
// mirror, not a negation, so Eq and Ne stay as they are.
CompareOp swapped(CompareOp op) {
  switch (op) {
    case CompareOp::Lt: return CompareOp::Gt;
    case CompareOp::Le: return CompareOp::Ge;
    case CompareOp::Gt: return CompareOp::Lt;
    case CompareOp::Ge: return CompareOp::Le;
    default: return op;
  }
}

// Null unless the literal is exactly one atomic value. The pointer leads into the expression
// itself and is valid as long as that is.
const AtomicValue* single_literal(const Expr& e) {
  if (e.kind != ExprKind::Literal || e.value.size() != 1 || !e.value[0].is_atomic()) return nullptr;
  return &e.value[0].atomic();
}

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // smaller than 0x80.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Finds the one node a path selects. Unhandled covers both a path that cannot be walked here and
// one with several nodes; node may have been written in the second case, so it is to be read only
// after Value.
Evaluator::InPlace Evaluator::single_node_of(const Expr& path, xml::Node& node) {
  struct Found {
    xml::Node& first;
    int count = 0;
  } found{node};
  InPlace walked = visit_child_path(
      path,
      [](void* state, const xml::Node& next) {
        auto& f = *static_cast<Found*>(state);
        if (f.count++ == 0) f.first = next;
        // The walk stops at the second node, which is enough to know that there is more than one.
        return f.count < 2;
      },
      &found);
  if (walked == InPlace::Unhandled || found.count > 1) return InPlace::Unhandled;
  return found.count == 0 ? InPlace::Empty : InPlace::Value;
}

// Gives an expression's string as a view. It may lie in scratch, in a literal or in a node's text,
// so scratch must outlive out and must not be reused while out is needed. After Empty or Unhandled
// out is not to be relied on. Unhandled means the caller must evaluate the general way, which also
// raises any error there is.
Evaluator::InPlace Evaluator::string_in_place(const Expr& e, std::string& scratch, std::string_view& out) {
  switch (e.kind) {
    case ExprKind::Literal: {
      if (e.value.empty()) return InPlace::Empty;
      const AtomicValue* v = single_literal(e);
      if (!v || !(v->is(AtomicType::String) || v->is(AtomicType::UntypedAtomic))) return InPlace::Unhandled;
      out = v->str();
      return InPlace::Value;
    }
    case ExprKind::ContextItem: {
      const xml::Node* focus = focus_node();
      if (!focus) return InPlace::Unhandled;
      out = string_value_view(*focus, scratch);
      return InPlace::Value;
    }
    case ExprKind::AxisStep:
    case ExprKind::Path: {
      xml::Node node;
      InPlace found = single_node_of(e, node);
      if (found == InPlace::Empty) return found;
      if (found == InPlace::Value) {
        out = string_value_view(node, scratch);
        return found;
      }
      // Reached for several nodes as well as for paths the walk does not cover. An error is
      // dropped here: the general evaluation that follows Unhandled meets it again and reports it.
      Result<Sequence> value = eval(e);
      if (!value.ok()) return InPlace::Unhandled;
      if (value->empty()) return InPlace::Empty;
      if (value->size() != 1 || !(*value)[0].is_node()) return InPlace::Unhandled;
      out = string_value_view((*value)[0].node(), scratch);
      return InPlace::Value;
    }
    case ExprKind::FunctionCall:
      break;
    default:
      return InPlace::Unhandled;
  }
  const InPlaceCalls& calls = in_place_calls();
  const FunctionDef* f = e.function;
  // Checked before any argument is looked at. The counter bounds the nesting, and the second test
  // covers a stack that is nearly used up by other callers.
  if (ctx_.depth > kInPlaceDepth || stack_nearly_exhausted()) return InPlace::Unhandled;
  NestedCall nested(ctx_);
  if (f == calls.normalize_space || f == calls.normalize_space_of_context) {
    InPlace arg = InPlace::Unhandled;
    if (f == calls.normalize_space) {
      arg = string_in_place(*e.kids[0], scratch, out);
    } else if (const xml::Node* focus = focus_node()) {
      out = string_value_view(*focus, scratch);
      arg = InPlace::Value;
    }
    if (arg == InPlace::Unhandled) return arg;
    // normalize-space(()) is a zero-length string, not the empty sequence. The result is therefore
    // Value, and a comparison with it can be true, where Empty would make it false.
    if (arg == InPlace::Empty) out = {};
    if (!common::is_space_normalized(out)) {
      // Built in a string of its own first, because out may be a view into scratch, which must not
      // be overwritten while it is read. "  a  b " becomes "a b"; text already in that form is
      // returned without a copy.
      std::string normalized = common::normalize_space(out);
      scratch = std::move(normalized);
      out = scratch;
    }
    return InPlace::Value;
  }
  if (f == calls.upper_case || f == calls.lower_case) {
    InPlace arg = string_in_place(*e.kids[0], scratch, out);
    if (arg == InPlace::Unhandled) return arg;
    if (arg == InPlace::Empty) out = {};
    if (!is_ascii(out)) return InPlace::Unhandled;  // full Unicode case mapping
    const char from = f == calls.upper_case ? 'a' : 'A';
    // Text without a letter to change is handed on as it lies, with no copy.
    if (std::none_of(out.begin(), out.end(), [from](char c) { return c >= from && c <= from + 25; }))
      return InPlace::Value;
    std::string mapped(out);
    // In ASCII the two cases lie 32 apart: 'q' is 113 and 'Q' is 81. The check above ensured that
    // no multi-byte character is in the text.
    for (char& c : mapped)
      if (c >= from && c <= from + 25) c = static_cast<char>(from == 'a' ? c - 32 : c + 32);
    scratch = std::move(mapped);
    out = scratch;
    return InPlace::Value;
  }
  if ((f == calls.substring_before || f == calls.substring_after) && e.kids.size() == 2) {
    // The second argument needs its own buffer, as s may be a view into scratch.
    std::string part_scratch;
    std::string_view s, part;
    InPlace a = string_in_place(*e.kids[0], scratch, s);
    if (a == InPlace::Unhandled) return a;
    InPlace b = string_in_place(*e.kids[1], part_scratch, part);
    if (b == InPlace::Unhandled) return b;
    if (a == InPlace::Empty) s = {};
    if (b == InPlace::Empty) part = {};
    out = {};
    if (f == calls.substring_after) {
      // Of "a=b" and "=", the match is at 1 and the result starts at 1 + 1 = 2, giving "b". A
      // zero-length part matches at 0 and returns all of s. Without a match out stays the
      // zero-length string set above.
      size_t at = s.find(part);
      if (at != std::string_view::npos) out = s.substr(at + part.size());
    } else if (!part.empty()) {
      size_t at = s.find(part);
      if (at != std::string_view::npos) out = s.substr(0, at);
    }
    // A view into part_scratch never escapes: the results lie in s.
    return InPlace::Value;
  }
  if (f == calls.concat) {
    // One buffer serves all arguments in turn, since each view is appended before the next
    // argument is read. An empty argument adds nothing.
    std::string joined, piece;
    for (const auto& kid : e.kids) {
      std::string_view v;
      InPlace r = string_in_place(*kid, piece, v);
      if (r == InPlace::Unhandled) return r;
      if (r == InPlace::Value) joined.append(v);
    }
    scratch = std::move(joined);
    out = scratch;
    return InPlace::Value;
  }
  return InPlace::Unhandled;
}

// Handles string-length() and count(). It returns Value or Unhandled, not Empty, as both functions
// give a number for an empty argument too.
Evaluator::InPlace Evaluator::integer_in_place(const Expr& e, int64_t& out) {
  if (e.kind != ExprKind::FunctionCall) return InPlace::Unhandled;
  const InPlaceCalls& calls = in_place_calls();
  if (e.function == calls.string_length) {
    std::string scratch;
    std::string_view s;
    InPlace r = string_in_place(*e.kids[0], scratch, s);
    if (r == InPlace::Unhandled) return r;
    // Counts characters, not bytes: "é" takes two bytes in UTF-8 and counts as 1.
    out = r == InPlace::Empty ? 0 : static_cast<int64_t>(functions::codepoint_count(s));
    return InPlace::Value;
  }
  if (e.function == calls.count) {
    const Expr& arg = *e.kids[0];
    if (arg.kind == ExprKind::AxisStep) {
      if (std::optional<uint64_t> n = count_step(arg)) {
        out = static_cast<int64_t>(*n);
        return InPlace::Value;
      }
    }
    if (arg.kind != ExprKind::AxisStep && arg.kind != ExprKind::Path) return InPlace::Unhandled;
    // Counted in a local variable and copied to out only when the walk reports Value; otherwise
    // the path is evaluated below and its items are counted afresh.
    int64_t n = 0;
    InPlace walked = visit_child_path(
        arg,
        [](void* state, const xml::Node&) {
          ++*static_cast<int64_t*>(state);
          return true;
        },
        &n);
    if (walked == InPlace::Value) {
      out = n;
      return InPlace::Value;
    }
    Result<Sequence> value = eval(arg);
    if (!value.ok()) return InPlace::Unhandled;
    out = static_cast<int64_t>(value->size());
    return InPlace::Value;
  }
  return InPlace::Unhandled;
}

// Compares an expression with a single literal on either side. Nullopt hands the whole comparison
// to the general evaluation, including cases that end in an error, so no error is raised here.
std::optional<bool> Evaluator::compare_in_place(const Expr& e) {
  if (!in_place_allowed()) return std::nullopt;
  int literal_side = 1;
  const AtomicValue* literal = single_literal(*e.kids[1]);
  if (!literal) {
    literal_side = 0;
    literal = single_literal(*e.kids[0]);
    if (!literal) return std::nullopt;
  }
  const Expr& other = *e.kids[1 - literal_side];
  // From here on the literal is treated as the right operand. "3 < string-length(@id)" is thus
  // tested as string-length(@id) > 3.
  const CompareOp op = literal_side == 1 ? e.compare_op : swapped(e.compare_op);
  if (other.kind == ExprKind::FunctionCall) {
    if (literal->is(AtomicType::String)) {
      // A string function's result against a string: by codepoints, which UTF-8 bytes
      // compare in the same order as.
      std::string scratch;
      std::string_view s;
      InPlace r = string_in_place(other, scratch, s);
      if (r == InPlace::Unhandled) return std::nullopt;
      // An empty operand makes the comparison false for every operator, "!=" included.
      if (r == InPlace::Empty) return false;
      return holds(op, s.compare(literal->str()), 0);
    }
    // A literal too large for int64 is declined rather than cut short.
    if (literal->derives_from(AtomicType::Integer) && literal->decimal().fits_int64()) {
      int64_t n = 0;
      InPlace r = integer_in_place(other, n);
      if (r != InPlace::Value) return std::nullopt;
      return holds(op, n, literal->decimal().to_int64());
    }
    return std::nullopt;
  }
  if (other.kind == ExprKind::Path && other.kids.back()->kind == ExprKind::FunctionCall &&
      literal->is(AtomicType::String))
    return strings_below_path_compare(other, op, literal->str());
  if (literal->is(AtomicType::String) && (op == CompareOp::Eq || op == CompareOp::Ne) &&
      (other.kind == ExprKind::AxisStep || other.kind == ExprKind::Path)) {
    // Nodes against a string ("ram:CategoryCode = 'S'"): each node's string as it lies,
    // as the general comparison compares them.
    struct Match {
      std::string_view text;
      bool equal;
      std::string scratch;
      bool found = false;
    } match{literal->str(), op == CompareOp::Eq, {}};
    const NodeVisitor test = [](void* state, const xml::Node& node) {
      auto& m = *static_cast<Match*>(state);
      m.found = (string_value_view(node, m.scratch) == m.text) == m.equal;
      // Returning false ends the walk at the first node that satisfies the operator.
      return !m.found;
    };
    InPlace walked = visit_child_path(other, test, &match);
    if (walked == InPlace::Unhandled) walked = visit_rooted_path(other, test, &match);
    if (walked == InPlace::Unhandled) return std::nullopt;
    return match.found;
  }
  if (!literal->is_numeric() || literal->is(AtomicType::Float)) return std::nullopt;
  // Untyped nodes against a number: each node's text cast to xs:double.
  auto node_holds = [&](const xml::Node& node, std::string& scratch) -> std::optional<bool> {
    // The untyped rule applies per node, and one node that does not qualify sends the whole
    // comparison to the general evaluation. The values are compared as numbers: text "12" is
    // greater than 5, although as a string it would sort before "5".
    if (!has_untyped_value(node)) return std::nullopt;
    std::optional<double> d = double_from_lexical(string_value_view(node, scratch));
    if (!d) return std::nullopt;  // FORG0001, from the general comparison
    return holds(op, *d, literal->to_double());
  };
  std::string scratch;
  if (other.kind == ExprKind::ContextItem) {
    const xml::Node* focus = focus_node();
    if (!focus) return std::nullopt;
    return node_holds(*focus, scratch);
  }
  if (other.kind != ExprKind::AxisStep && other.kind != ExprKind::Path) return std::nullopt;
  struct Search {
    // The lambda above captures variables and so cannot be passed as a plain function pointer; it
    // travels through the state argument instead.
    decltype(node_holds)& test;
    std::string& scratch;
    // Three states: false means no match so far, true a match, and nullopt a node that cannot be
    // judged here. It starts as false, the answer for a path without nodes.
    std::optional<bool> answer = false;
  } search{node_holds, scratch};
  InPlace walked = visit_child_path(
      other,
      [](void* state, const xml::Node& node) {
        auto& s = *static_cast<Search*>(state);
        s.answer = s.test(node, s.scratch);
        // Continues only while the answer is present and false. An absent optional does not equal
        // false, so nullopt stops the walk just as a match does.
        return s.answer == false;
      },
      &search);
  if (walked != InPlace::Unhandled) return search.answer;
  // For paths the walk declines: the nodes are evaluated as a sequence and tested in order under
  // the same rules.
  Result<Sequence> value = eval(other);
  if (!value.ok()) return std::nullopt;
  for (const Item& item : *value) {
    if (!item.is_node()) return std::nullopt;
    std::optional<bool> hit = node_holds(item.node(), scratch);
    if (!hit) return std::nullopt;
    if (*hit) return true;
  }
  return false;
}

// Handles paths such as "a/b/normalize-space(.)": the nodes of all steps but the last are
// collected, then the final call is answered with each of them as the context item.
std::optional<bool> Evaluator::strings_below_path_compare(const Expr& path, CompareOp op, std::string_view literal) {
  std::vector<xml::Node> nodes;
  InPlace walked = visit_child_path(
      path,
      [](void* state, const xml::Node& node) {
        static_cast<std::vector<xml::Node>*>(state)->push_back(node);
        return true;
      },
      &nodes, path.kids.size() - 1);
  if (walked != InPlace::Value) return std::nullopt;
  // Every node's string is made before the answer, as the general comparison has the
  // whole sequence first: an error on a later node wins over an earlier match.
  struct FocusRestore {
    EvalContext& ctx;
    Focus saved;
    // The focus is put back on every way out, including the early return for a call that cannot be
    // answered here.
    ~FocusRestore() { ctx.focus = std::move(saved); }
  } restore{ctx_, ctx_.focus};
  const Expr& last = *path.kids.back();
  bool found = false;
  std::string scratch;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // The position counts from 1, and the size is the number of nodes collected, which is why they
    // are gathered before the first call runs.
    ctx_.focus = Focus{Item(nodes[i]), i + 1, nodes.size()};
    std::string_view s;
    InPlace r = string_in_place(last, scratch, s);
    if (r == InPlace::Unhandled) return std::nullopt;
    if (r == InPlace::Value && holds(op, s.compare(literal), 0)) found = true;
  }
  return found;
}

std::optional<Sequence> Evaluator::cast_in_place(const Expr& e) {
  if (!in_place_allowed()) return std::nullopt;
  xml::Node node;
  InPlace found = single_node_of(*e.kids[0], node);
  if (found == InPlace::Unhandled) return std::nullopt;
  // Without "?" in the target type an empty operand is an error. It is left to eval_cast, which
  // goes on after nullopt and reports it.
  if (found == InPlace::Empty) return e.allow_empty ? std::optional<Sequence>(Sequence()) : std::nullopt;
  if (!has_untyped_value(node)) return std::nullopt;
  // An untyped value casts as its text parses (the string types keep the characters).
  std::string scratch;
  Result<AtomicValue> value =
      parse_lexical(string_value_view(node, scratch), e.seq_type.item.atomic, &unit_.cast_prefix_resolver);
  // Text that does not parse gives nullopt; eval_cast then casts again and returns the error.
  if (!value.ok()) return std::nullopt;
  return Sequence(Item(std::move(*value)));
}

std::optional<bool> Evaluator::boolean_call_in_place(const Expr& e) {
  const InPlaceCalls& calls = in_place_calls();
  const FunctionDef* f = e.function;
  // Just the forms with two arguments are answered here; a call that also names a collation takes
  // the ordinary route.
  if ((f != calls.contains && f != calls.starts_with && f != calls.ends_with) || e.kids.size() != 2)
    return std::nullopt;
  if (!in_place_allowed()) return std::nullopt;
  // Two buffers, because both views are needed at the same time.
  std::string scratch, part_scratch;
  std::string_view s, part;
  InPlace a = string_in_place(*e.kids[0], scratch, s);
  if (a == InPlace::Unhandled) return std::nullopt;
  InPlace b = string_in_place(*e.kids[1], part_scratch, part);
  if (b == InPlace::Unhandled) return std::nullopt;
  // An empty argument counts as a zero-length string: contains((), 'x') is false and contains('x',
  // ()) is true.
  if (a == InPlace::Empty) s = {};
  if (b == InPlace::Empty) part = {};
  if (f == calls.contains) {
    // A literal code list is searched through its index, as the function does.
    const AtomicValue* list = single_literal(*e.kids[0]);
    if (list && !part.empty()) return functions::contains_substring(*list, part);
    return s.find(part) != std::string_view::npos;
  }
  // substr() shortens itself when s is the shorter one: for "ab" and "abc" it gives "ab", which
  // differs, so no separate length check is needed.
  if (f == calls.starts_with) return s.substr(0, part.size()) == part;
  // The length test must come first, as the unsigned subtraction would wrap for a part longer than
  // s. For "INV-7" and "-7" the tail starts at 5 - 2 = 3 and matches.
  return s.size() >= part.size() && s.substr(s.size() - part.size()) == part;
}

}  // namespace xpath
