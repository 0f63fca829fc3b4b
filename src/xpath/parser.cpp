/*
 * Turns the text of an XPath expression, or of a sequence type alone, into a tree of Expr nodes or
 * a SequenceType. The two entry functions at the end tokenize the text and run a Parser, which
 * descends from expr() through operators, paths and steps to primaries, moving pos_ only forward.
 * Names, variables and functions are resolved on the way through the StaticContext, so static
 * errors arise here as well as syntax errors. Bound variables get frame slots from next_slot_,
 * while scope_ holds those visible at the current token. Nesting depth and node count are both
 * bounded during the descent.
 */
#include "xpath/parser.h"

#include <cstdlib>

#include "xpath/atomic_value.h"
#include "xpath/casting.h"
#include "xpath/function_library.h"
#include "xpath/lexer.h"
#include "xpath/stack_guard.h"

namespace xpath {

std::optional<std::string> resolve_prefix_in(const StaticContext& context, std::string_view prefix) {
  return resolve_prefix_with(context.resolve_prefix, prefix);
}

std::optional<std::string> resolve_prefix_with(
    const std::function<std::optional<std::string>(std::string_view prefix)>& resolver, std::string_view prefix) {
  // "xml" is answered before the resolver is asked, so no context can rebind it.
  if (prefix == "xml") return std::string(xml::kXmlNs);
  // With a resolver present its answer is final: when it does not know "xs" or "fn", the defaults
  // below are not tried and the prefix counts as undeclared.
  if (resolver) return resolver(prefix);
  if (prefix == "xs") return std::string(xml::kXsNs);
  if (prefix == "xsi") return std::string(xml::kXsiNs);
  if (prefix == "fn") return std::string(xml::kFnNs);
  if (prefix == "err") return std::string(xml::kErrNs);
  return std::nullopt;
}

namespace {

using common::Error;
using common::Result;
using common::make_error;

// Deeper nesting than this is refused, so that neither the parser nor the evaluator can
// exhaust the stack.
constexpr int kMaxNesting = 200;
// Long operator chains build deep trees without nesting; bounding the node count keeps
// every walk of the tree (and its destruction) shallow enough.
constexpr uint32_t kMaxNodes = 10000;

// Counts the nodes made by the parse running on this thread. Both entry functions reset it,
// otherwise earlier expressions would count towards kMaxNodes.
thread_local uint32_t nodes_made = 0;

// Names that cannot be function names: they start kind tests and other constructs.
bool is_reserved_function_name(std::string_view n) {
  // By length first: most function names have a length none of these has.
  switch (n.size()) {
    case 2: return n == "if";
    case 4: return n == "item" || n == "node" || n == "text";
    case 7: return n == "comment" || n == "element";
    case 9: return n == "attribute";
    case 10: return n == "typeswitch";
    case 13: return n == "document-node";
    case 14: return n == "empty-sequence" || n == "schema-element";
    case 16: return n == "schema-attribute";
    case 22: return n == "processing-instruction";
    default: return false;
  }
}

// The namespace axis is missing on purpose: axis_step() reports it with its own error code before
// asking here.
std::optional<Axis> axis_from_name(std::string_view n) {
  if (n == "child") return Axis::Child;
  if (n == "descendant") return Axis::Descendant;
  if (n == "attribute") return Axis::Attribute;
  if (n == "self") return Axis::Self;
  if (n == "descendant-or-self") return Axis::DescendantOrSelf;
  if (n == "following-sibling") return Axis::FollowingSibling;
  if (n == "following") return Axis::Following;
  if (n == "parent") return Axis::Parent;
  if (n == "ancestor") return Axis::Ancestor;
  if (n == "preceding-sibling") return Axis::PrecedingSibling;
  if (n == "preceding") return Axis::Preceding;
  if (n == "ancestor-or-self") return Axis::AncestorOrSelf;
  return std::nullopt;
}

// Nodes are made through here so that check_size() sees them; an Expr constructed directly would
// escape the limit.
ExprPtr make(ExprKind k) {
  ++nodes_made;
  return std::make_unique<Expr>(k);
}

ExprPtr make2(ExprKind k, ExprPtr a, ExprPtr b) {
  auto e = make(k);
  e->kids.reserve(2);
  e->kids.push_back(std::move(a));
  e->kids.push_back(std::move(b));
  return e;
}

class Parser {
 public:
  // The token list must not be empty and must finish with the End token, since last_ is its size
  // minus one and peek() falls back on that element.
  Parser(std::string_view text, TokenList tokens, const StaticContext& ctx)
      : text_(text), list_(std::move(tokens)), toks_(list_.tokens.data()), last_(list_.tokens.size() - 1), ctx_(ctx) {
    // Numbering continues where the caller's counter stands, so expressions sharing one frame get
    // different slots.
    next_slot_ = ctx.next_free_slot ? *ctx.next_free_slot : 0;
    names_.reserve(16);  // one allocation for the names of most expressions, not four
  }

  TokenList& tokens() { return list_; }

  Result<ParseOutput> parse_all() {
    TRY_ASSIGN(ExprPtr e, expr());
    // A complete expression followed by more tokens is an error. This is where "a = b = c" fails,
    // at the second "=".
    if (!at_end()) return unexpected("end of expression");
    // Written back only on success: after a failed parse the caller's counter is unchanged and the
    // slots tried are free again.
    if (ctx_.next_free_slot) *ctx_.next_free_slot = next_slot_;
    ParseOutput out;
    out.root = std::move(e);
    // Slots are numbered from 0 and not reused when a scope closes, so the next free slot is also
    // the size the frame needs, including slots taken before this expression.
    out.frame_size = next_slot_;
    return out;
  }

  Result<SequenceType> parse_type_all() {
    TRY_ASSIGN(SequenceType t, sequence_type());
    if (!at_end()) return unexpected("end of sequence type");
    return t;
  }

 private:
  // ---- token helpers ----
  const Token& peek(size_t ahead = 0) const {
    // Looking past the end gives the End token again, so callers can test a token ahead without a
    // bounds check. With last_ = 3, pos_ = 3 and ahead = 1 the index 4 becomes 3.
    size_t i = pos_ + ahead;
    return toks_[i < last_ ? i : last_];
  }
  bool at_end() const { return peek().type == TokenType::End; }
  // Most tests fail on the length or the first character; comparing those first keeps
  // the many tests per token cheap.
  static bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
  }
  // Inlined, so that the code of a literal symbol is a constant.
  [[gnu::always_inline]] bool symbol(std::string_view s, size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.type == TokenType::Symbol && t.symbol == symbol_code(s);
  }
  // Keywords reach the parser as ordinary Name tokens, so a match does not prove that a keyword is
  // meant. Callers decide by position or by the token after it.
  bool keyword(std::string_view s, size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.type == TokenType::Name && same_text(t.text, s);
  }
  [[gnu::always_inline]] bool accept_symbol(std::string_view s) {
    if (!symbol(s)) return false;
    ++pos_;
    return true;
  }
  bool accept_keyword(std::string_view s) {
    if (!keyword(s)) return false;
    ++pos_;
    return true;
  }
  // Describes the token at pos_, so it has to be called before that token is consumed. For "1 +"
  // it reports that a step was expected but the end of the expression was found.
  Error unexpected(std::string_view wanted) const {
    const Token& t = peek();
    std::string found = t.type == TokenType::End ? "end of expression" : "'" + std::string(t.text) + "'";
    return make_error("XPST0003", "expected " + std::string(wanted) + " but found " + found +
                                      " at offset " + std::to_string(t.offset) + " in '" +
                                      std::string(text_) + "'");
  }
  common::Status expect_symbol(std::string_view s) {
    if (accept_symbol(s)) return common::Status::success();
    return unexpected("'" + std::string(s) + "'");
  }
  common::Status expect_keyword(std::string_view s) {
    if (accept_keyword(s)) return common::Status::success();
    return unexpected("'" + std::string(s) + "'");
  }

  struct NestingGuard {
    // Holds a reference to the parser's depth and lowers it in the destructor, so the early
    // returns hidden in TRY and TRY_ASSIGN restore it too.
    explicit NestingGuard(int& d) : depth(d) { ++depth; }
    ~NestingGuard() { --depth; }
    int& depth;
  };
  common::Status check_nesting() const {
    // The guard has already counted the current level, so level 200 passes and 201 fails. A
    // parenthesis costs two levels, one in primary_expr() and one in expr_single(): 99 nested
    // pairs reach 199 and pass, the hundredth reaches 201. The stack test can refuse earlier, when
    // the caller has already used much of the stack.
    if (depth_ > kMaxNesting || stack_nearly_exhausted())
      return make_error("XPST0003", "expression nested too deeply in '" + std::string(text_) + "'");
    return check_size();
  }
  common::Status check_size() const {
    // The count is of nodes made, whether or not they are still in the tree. Only the first 80
    // characters are quoted, as a text that gets here is long.
    if (nodes_made > kMaxNodes) return make_error("XPST0003", "expression too large: '" + std::string(text_).substr(0, 80) + "...'");
    return common::Status::success();
  }

  // ---- names ----
  struct QName {
    std::string_view prefix;  // for an EQName: "Q{uri}"
    std::string_view local;
    bool has_prefix = false;
  };
  // Cuts a lexical name without resolving anything. "cac:ID" gives prefix "cac" and local "ID";
  // "Q{urn:a}b" gives prefix "Q{urn:a}" and local "b"; "b" has no prefix.
  static QName split(std::string_view lexical) {
    QName q;
    // Tested before the colon, because the URI inside the braces may itself contain colons.
    if (lexical.size() > 2 && lexical[0] == 'Q' && lexical[1] == '{') {
      size_t close = lexical.find('}');
      q.prefix = lexical.substr(0, close + 1);
      q.local = lexical.substr(close + 1);
      q.has_prefix = true;
      return q;
    }
    auto colon = lexical.find(':');
    if (colon == std::string_view::npos) {
      q.local = lexical;
    } else {
      q.prefix = lexical.substr(0, colon);
      q.local = lexical.substr(colon + 1);
      q.has_prefix = true;
    }
    return q;
  }
  Result<std::string> namespace_for(std::string_view prefix) {
    // The URI stands between "Q{" and "}", three characters that are not part of it: "Q{urn:a}"
    // has 8, so 5 are taken from position 2. No declaration is needed for it.
    if (prefix.size() >= 3 && prefix[0] == 'Q' && prefix[1] == '{') return std::string(prefix.substr(2, prefix.size() - 3));
    auto uri = resolve_prefix_in(ctx_, prefix);
    if (!uri) return make_error("XPST0081", "undeclared namespace prefix '" + std::string(prefix) + "'");
    return *uri;
  }
  // The interned namespace of a prefix. An expression uses few prefixes, many times
  // each, so each is resolved once per expression.
  Result<xml::StrId> namespace_id(std::string_view prefix) {
    // A linear search is enough for the few prefixes of one expression. Failed lookups are not
    // stored, since they end the parse.
    for (const auto& [known, id] : prefixes_)
      if (known == prefix) return id;
    // A context that supplies interned ids is asked instead of the string resolver, which saves
    // building and interning the URI. "xml" and the "Q{uri}" form are kept from it because
    // namespace_for() answers them without any declaration.
    if (ctx_.namespace_ids && prefix != "xml" && !(prefix.size() >= 3 && prefix[0] == 'Q' && prefix[1] == '{')) {
      std::optional<xml::StrId> id = ctx_.namespace_ids->namespace_id(prefix);
      if (!id) return make_error("XPST0081", "undeclared namespace prefix '" + std::string(prefix) + "'");
      prefixes_.emplace_back(prefix, *id);
      return *id;
    }
    TRY_ASSIGN(std::string uri, namespace_for(prefix));
    xml::StrId id = xml::name_pool().intern(uri);
    prefixes_.emplace_back(prefix, id);
    return id;
  }
  // Names recur within an expression (one element name in several steps): each is
  // resolved and interned once per expression and kind of name.
  struct KnownName {
    std::string_view lexical;
    // Part of the key, as one spelling can mean two names: "id" as an element takes the default
    // element namespace, as an attribute or variable it takes none.
    bool element;
    xml::NameId id;
  };
  // The pointer leads into names_ and is invalid after the next push_back, so the callers copy the
  // id at once.
  const xml::NameId* known_name(std::string_view lexical, bool element) const {
    for (const KnownName& k : names_)
      if (k.element == element && same_text(k.lexical, lexical)) return &k.id;
    return nullptr;
  }

  // Element and type names: unprefixed names take the default element namespace.
  Result<xml::NameId> element_name(std::string_view lexical) {
    if (const xml::NameId* known = known_name(lexical, true)) return *known;
    TRY_ASSIGN(xml::NameId id, resolve_element_name(lexical));
    names_.push_back({lexical, true, id});
    return id;
  }
  Result<xml::NameId> resolve_element_name(std::string_view lexical) {
    QName q = split(lexical);
    xml::StrId ns;
    if (q.has_prefix) {
      TRY_ASSIGN(ns, namespace_id(q.prefix));
    } else {
      // Interned on the first unprefixed element name and kept, as the context's default does not
      // change during a parse.
      if (!default_element_ns_) default_element_ns_ = xml::name_pool().intern(ctx_.default_element_namespace);
      ns = *default_element_ns_;
    }
    auto& pool = xml::name_pool();
    return pool.name(ns, pool.intern(q.local));
  }
  // Attribute and variable names: unprefixed names are in no namespace.
  Result<xml::NameId> plain_name(std::string_view lexical) {
    if (const xml::NameId* known = known_name(lexical, false)) return *known;
    TRY_ASSIGN(xml::NameId id, resolve_plain_name(lexical));
    names_.push_back({lexical, false, id});
    return id;
  }
  Result<xml::NameId> resolve_plain_name(std::string_view lexical) {
    QName q = split(lexical);
    // Id 0 stands for no namespace here and is kept when there is no prefix.
    xml::StrId ns = 0;
    if (q.has_prefix) {
      TRY_ASSIGN(ns, namespace_id(q.prefix));
    }
    auto& pool = xml::name_pool();
    return pool.name(ns, pool.intern(q.local));
  }

  // ---- expressions ----
  Result<ExprPtr> expr() {
    TRY_ASSIGN(ExprPtr first, expr_single());
    // A Sequence node is made only when a comma follows. A single expression is returned as it is,
    // so "(a)" and "a" do not differ by a wrapper.
    if (!symbol(",")) return first;
    auto seq = make(ExprKind::Sequence);
    seq->kids.push_back(std::move(first));
    while (accept_symbol(",")) {
      TRY_ASSIGN(ExprPtr next, expr_single());
      seq->kids.push_back(std::move(next));
    }
    return seq;
  }

  Result<ExprPtr> expr_single() {
    // The recursion of nested expressions passes through here, whether it comes from a predicate,
    // an argument, a branch or a binding. That makes it the place to count depth.
    NestingGuard guard(depth_);
    TRY(check_nesting());
    // The word alone does not decide, because it may also be an element name: "for" begins a
    // binding only before "$", and "if" a conditional only before "(". In "if/for" both are steps.
    if ((keyword("for") || keyword("some") || keyword("every")) && symbol("$", 1)) return binding_expr();
    if (keyword("if") && symbol("(", 1)) return if_expr();
    return or_expr();
  }

  // Builds For, Some and Every alike: kids holds the "in" expressions in order and then the body,
  // so it is one longer than slots. With slots starting at 0, "for $x in 1 to 3, $y in $x return
  // $y" gives slots 0 and 1 and three kids.
  Result<ExprPtr> binding_expr() {
    std::string_view word = peek().text;
    ++pos_;
    ExprKind kind = word == "for" ? ExprKind::For : word == "some" ? ExprKind::Some : ExprKind::Every;
    auto e = make(kind);
    // Remembers how many variables were visible outside, so that the bindings made below can be
    // dropped together after the body.
    size_t scopes_before = scope_.size();
    do {
      TRY(expect_symbol("$"));
      if (peek().type != TokenType::Name) return unexpected("a variable name");
      TRY_ASSIGN(xml::NameId name, plain_name(peek().text));
      ++pos_;
      TRY(expect_keyword("in"));
      // Parsed before the variable enters scope_: in "for $x in $x" the second $x means an outer
      // variable, or is undeclared.
      TRY_ASSIGN(ExprPtr in, expr_single());
      e->kids.push_back(std::move(in));
      uint32_t slot = next_slot_++;
      e->slots.push_back(slot);
      scope_.push_back({name, slot});  // visible from the next binding on
    } while (accept_symbol(","));
    TRY(expect_keyword(kind == ExprKind::For ? "return" : "satisfies"));
    TRY_ASSIGN(ExprPtr body, expr_single());
    e->kids.push_back(std::move(body));
    // Ends the visibility of the names only. Their slots stay taken, so a later binding cannot
    // overwrite a value still in use.
    scope_.resize(scopes_before);
    return e;
  }

  Result<ExprPtr> if_expr() {
    // Steps over "if" alone. The "(" was only looked at by expr_single() and is consumed by the
    // next line.
    pos_ += 1;
    TRY(expect_symbol("("));
    TRY_ASSIGN(ExprPtr cond, expr());
    TRY(expect_symbol(")"));
    TRY(expect_keyword("then"));
    TRY_ASSIGN(ExprPtr then_branch, expr_single());
    TRY(expect_keyword("else"));
    TRY_ASSIGN(ExprPtr else_branch, expr_single());
    auto e = make(ExprKind::If);
    e->kids.push_back(std::move(cond));
    e->kids.push_back(std::move(then_branch));
    e->kids.push_back(std::move(else_branch));
    return e;
  }

  // The binary operators, loosest first. One loop climbs them all (an operand is parsed
  // once, not through a call per level); the tree is the one a function per level
  // would build. Comparisons and ranges do not chain: "a = b = c" stops at the second
  // "=", which then nothing takes, as in the grammar.
  enum Precedence : int { kOr = 1, kAnd, kComparison, kRange, kAdditive, kMultiplicative, kUnion, kIntersect };
  struct BinaryOp {
    int precedence = 0;  // 0: the token is no binary operator
    ExprKind kind = ExprKind::Or;
    CompareOp compare = CompareOp::Eq;
    ArithmeticOp arith = ArithmeticOp::Add;
  };

  // Classifies the current token without consuming it. It is asked only after a complete operand,
  // which is what makes "*" a multiplication and "div" or "and" an operator here, while at the
  // start of a step they are a wildcard and element names.
  BinaryOp binary_op() const {
    const Token& t = peek();
    std::string_view s = t.text;
    BinaryOp op;
    auto set = [&op](int precedence, ExprKind kind) {
      op.precedence = precedence;
      op.kind = kind;
    };
    auto compare = [&](ExprKind kind, CompareOp c) {
      set(kComparison, kind);
      op.compare = c;
    };
    auto arith = [&](int precedence, ArithmeticOp a) {
      set(precedence, ExprKind::Arithmetic);
      op.arith = a;
    };
    if (t.type == TokenType::Symbol) {
      switch (t.symbol) {
        case symbol_code("="): compare(ExprKind::GeneralCompare, CompareOp::Eq); break;
        case symbol_code("!="): compare(ExprKind::GeneralCompare, CompareOp::Ne); break;
        case symbol_code("<"): compare(ExprKind::GeneralCompare, CompareOp::Lt); break;
        case symbol_code("<="): compare(ExprKind::GeneralCompare, CompareOp::Le); break;
        case symbol_code(">"): compare(ExprKind::GeneralCompare, CompareOp::Gt); break;
        case symbol_code(">="): compare(ExprKind::GeneralCompare, CompareOp::Ge); break;
        case symbol_code("<<"): set(kComparison, ExprKind::NodePrecedes); break;
        case symbol_code(">>"): set(kComparison, ExprKind::NodeFollows); break;
        case symbol_code("+"): arith(kAdditive, ArithmeticOp::Add); break;
        case symbol_code("-"): arith(kAdditive, ArithmeticOp::Subtract); break;
        case symbol_code("*"): arith(kMultiplicative, ArithmeticOp::Multiply); break;
        case symbol_code("|"): set(kUnion, ExprKind::Union); break;
        default: break;
      }
    } else if (t.type == TokenType::Name && s.size() <= 9) {
      // The longest operator word, "intersect", has 9 characters, so the length test above spares
      // longer names all these comparisons.
      if (s == "or") set(kOr, ExprKind::Or);
      else if (s == "and") set(kAnd, ExprKind::And);
      else if (s == "eq") compare(ExprKind::ValueCompare, CompareOp::Eq);
      else if (s == "ne") compare(ExprKind::ValueCompare, CompareOp::Ne);
      else if (s == "lt") compare(ExprKind::ValueCompare, CompareOp::Lt);
      else if (s == "le") compare(ExprKind::ValueCompare, CompareOp::Le);
      else if (s == "gt") compare(ExprKind::ValueCompare, CompareOp::Gt);
      else if (s == "ge") compare(ExprKind::ValueCompare, CompareOp::Ge);
      else if (s == "is") set(kComparison, ExprKind::NodeIs);
      else if (s == "to") set(kRange, ExprKind::Range);
      else if (s == "div") arith(kMultiplicative, ArithmeticOp::Divide);
      else if (s == "idiv") arith(kMultiplicative, ArithmeticOp::IntegerDivide);
      else if (s == "mod") arith(kMultiplicative, ArithmeticOp::Modulo);
      else if (s == "union") set(kUnion, ExprKind::Union);
      else if (s == "intersect") set(kIntersect, ExprKind::Intersect);
      else if (s == "except") set(kIntersect, ExprKind::Except);
    }
    return op;
  }

  // Comparisons and ranges appear at most once per level; the other operators repeat and group to
  // the left.
  static bool chains(int precedence) { return precedence != kComparison && precedence != kRange; }

  Result<ExprPtr> or_expr() { return binary_expr(kOr); }

  // Operators of at least min_precedence, over operands of the next tighter kind.
  Result<ExprPtr> binary_expr(int min_precedence) {
    TRY_ASSIGN(ExprPtr left, postfix_type_expr());
    int last = 0;  // precedence of the operator that built left; 0 while left is an operand
    while (true) {
      BinaryOp op = binary_op();
      // A looser operator is left for a caller further out. In "2 * 3 + 4" the call that parses
      // the right side of "*" sees "+" and returns just 3.
      if (op.precedence == 0 || op.precedence < min_precedence) break;
      // A tighter operator left over by the right operand, or a second comparison or
      // range, belongs to no level that could still take it.
      if (last != 0 && (op.precedence > last || (op.precedence == last && !chains(last)))) break;
      ++pos_;
      // Asking for one level tighter makes equal operators group to the left: "1 - 2 - 3" reads
      // only 2 as the right operand, and the loop then builds (1 - 2) - 3. In "1 + 2 * 3" the
      // right operand takes "2 * 3" whole.
      TRY_ASSIGN(ExprPtr right, binary_expr(op.precedence + 1));
      left = make2(op.kind, std::move(left), std::move(right));
      left->compare_op = op.compare;
      left->arith_op = op.arith;
      // A chain grows the tree by one level per operator without nesting in the parser, so the
      // depth check does not see it and the node count has to be tested here.
      if (chains(op.precedence)) TRY(check_size());
      last = op.precedence;
    }
    return left;
  }

  // cast as, castable as, treat as, instance of: each at most once, innermost first.
  Result<ExprPtr> postfix_type_expr() {
    // The four tests run once each in this fixed order, so "x cast as xs:string instance of
    // xs:string" works, while a cast written after "castable as T" is left over as an unexpected
    // token. Each test needs both words, so that a lone "cast" is not mistaken for the operator.
    TRY_ASSIGN(ExprPtr left, unary_expr());
    if (keyword("cast") && keyword("as", 1)) {
      pos_ += 2;
      auto e = make(ExprKind::CastAs);
      TRY(single_type(*e));
      e->kids.push_back(std::move(left));
      left = std::move(e);
    }
    if (keyword("castable") && keyword("as", 1)) {
      pos_ += 2;
      auto e = make(ExprKind::CastableAs);
      TRY(single_type(*e));
      e->kids.push_back(std::move(left));
      left = std::move(e);
    }
    if (keyword("treat") && keyword("as", 1)) {
      pos_ += 2;
      auto e = make(ExprKind::TreatAs);
      TRY_ASSIGN(e->seq_type, sequence_type());
      e->kids.push_back(std::move(left));
      left = std::move(e);
    }
    if (keyword("instance") && keyword("of", 1)) {
      pos_ += 2;
      auto e = make(ExprKind::InstanceOf);
      TRY_ASSIGN(e->seq_type, sequence_type());
      e->kids.push_back(std::move(left));
      left = std::move(e);
    }
    return left;
  }

  // SingleType: an atomic type name with an optional "?".
  common::Status single_type(Expr& e) {
    if (peek().type != TokenType::Name) return unexpected("an atomic type name");
    TRY_ASSIGN(AtomicType t, atomic_type_name(peek().text, /*for_cast=*/true));
    ++pos_;
    e.seq_type.item.kind = ItemType::Kind::Atomic;
    e.seq_type.item.atomic = t;
    // The "?" is recorded both as a flag and in the occurrence, and the two must agree.
    e.allow_empty = accept_symbol("?");
    e.seq_type.occurrence = e.allow_empty ? Occurrence::ZeroOrOne : Occurrence::ExactlyOne;
    return common::Status::success();
  }

  Result<AtomicType> atomic_type_name(std::string_view lexical, bool for_cast) {
    // Type names resolve like element names, so an unprefixed "integer" is the built-in type only
    // if the default element namespace is the schema namespace.
    TRY_ASSIGN(xml::NameId name, element_name(lexical));
    auto& pool = xml::name_pool();
    std::optional<AtomicType> t;
    if (pool.ns_uri(name) == xml::kXsNs) t = type_from_local_name(pool.local_name(name));
    if (!t) return make_error("XPST0051", "unknown atomic type '" + std::string(lexical) + "'");
    // These two types are refused only as the target of a cast. In "instance of" or "treat as"
    // they are accepted.
    if (for_cast && (*t == AtomicType::AnyAtomic || *t == AtomicType::NOTATION))
      return make_error("XPST0080", "cannot cast to the abstract type '" + std::string(lexical) + "'");
    return *t;
  }

  Result<ExprPtr> unary_expr() {
    int minus = 0;
    bool any_sign = false;
    // Signs are collected in a loop, not by recursion, so a long run of them uses no stack and
    // makes only one node.
    while (symbol("-") || symbol("+")) {
      if (peek().text == "-") ++minus;
      any_sign = true;
      ++pos_;
    }
    TRY_ASSIGN(ExprPtr operand, path_expr());
    if (!any_sign) return operand;
    // An even number of minus signs cancels out: "--x" counts 2 and becomes UnaryPlus, "-+x"
    // counts 1 and becomes Negate. The UnaryPlus node is kept, so a signed operand stays
    // distinguishable from a bare one.
    auto e = make(minus % 2 ? ExprKind::Negate : ExprKind::UnaryPlus);
    e->kids.push_back(std::move(operand));
    return e;
  }

  // ---- paths ----
  bool starts_relative_path() const {
    const Token& t = peek();
    switch (t.type) {
      case TokenType::Name:
      case TokenType::PrefixWildcard:
      case TokenType::LocalWildcard:
      case TokenType::IntegerLiteral:
      case TokenType::DecimalLiteral:
      case TokenType::DoubleLiteral:
      case TokenType::StringLiteral:
        return true;
      case TokenType::Symbol:
        return t.symbol == symbol_code("*") || t.symbol == symbol_code("@") || t.symbol == symbol_code(".") ||
               t.symbol == symbol_code("..") || t.symbol == symbol_code("$") || t.symbol == symbol_code("(");
      default:
        return false;
    }
  }

  // The step that "//" stands for. Its node test and predicates stay untouched, and
  // rewrite_descendant_steps() in the optimizer relies on that to recognise the step and merge it
  // with the next one.
  static ExprPtr descendant_or_self_step() {
    auto step = make(ExprKind::AxisStep);
    step->axis = Axis::DescendantOrSelf;
    return step;
  }

  Result<ExprPtr> path_expr() {
    std::vector<ExprPtr> steps;
    if (accept_symbol("/")) {
      steps.push_back(make(ExprKind::Root));
      // In "/ = $x" the path is the root alone. In "/ * 2" the "*" is taken as a step, and the 2
      // is then left over.
      if (!starts_relative_path()) return std::move(steps[0]);
    } else if (accept_symbol("//")) {
      steps.push_back(make(ExprKind::Root));
      // Unlike "/", a leading "//" cannot stand alone, so the step is parsed without a test and
      // its absence is an error.
      steps.push_back(descendant_or_self_step());
    }
    TRY_ASSIGN(ExprPtr first, step_expr());
    if (steps.empty() && !symbol("/") && !symbol("//")) {
      // The usual operand: one step or primary, no path around it to collect.
      if (first->kind != ExprKind::AxisStep) return first;
      // A lone axis step is still wrapped in a Path, whereas a lone primary such as a literal or a
      // variable is returned bare.
      auto path = make(ExprKind::Path);
      path->kids.push_back(std::move(first));
      return path;
    }
    steps.reserve(steps.size() + 4);  // one allocation for most paths, not three
    steps.push_back(std::move(first));
    while (symbol("/") || symbol("//")) {
      // "a//b" becomes three steps: a, descendant-or-self and b.
      if (peek().text == "//") steps.push_back(descendant_or_self_step());
      ++pos_;
      TRY_ASSIGN(ExprPtr step, step_expr());
      steps.push_back(std::move(step));
      // Long paths, like operator chains, grow in a loop without adding depth.
      TRY(check_size());
    }
    if (steps.size() == 1 && steps[0]->kind != ExprKind::AxisStep) return std::move(steps[0]);
    auto path = make(ExprKind::Path);
    path->kids = std::move(steps);
    return path;
  }

  Result<ExprPtr> step_expr() {
    const Token& t = peek();
    // Filter expressions: primaries followed by predicates.
    bool primary = false;
    switch (t.type) {
      case TokenType::IntegerLiteral:
      case TokenType::DecimalLiteral:
      case TokenType::DoubleLiteral:
      case TokenType::StringLiteral:
        primary = true;
        break;
      case TokenType::Symbol:
        // "(", "$" and "." begin a primary. ".." is a different symbol and goes to axis_step().
        primary = t.symbol == symbol_code("$") || t.symbol == symbol_code("(") || t.symbol == symbol_code(".");
        break;
      case TokenType::Name:
        // A name before "(" is a call unless it is reserved: "count(" goes to function_call(),
        // "text(" to a node test.
        primary = symbol("(", 1) && !is_reserved_function_name(t.text);
        break;
      default:
        break;
    }
    if (primary) {
      TRY_ASSIGN(ExprPtr p, primary_expr());
      if (!symbol("[")) return p;
      // The primary becomes kids[0] and the predicates follow, while in an AxisStep all the kids
      // are predicates; the optimizer depends on both layouts. So "(a)[1]" filters the whole
      // sequence, whereas the predicate in "a[1]" belongs to the step.
      auto filter = make(ExprKind::Filter);
      filter->kids.push_back(std::move(p));
      TRY(predicates(*filter));
      return filter;
    }
    return axis_step();
  }

  common::Status predicates(Expr& owner) {
    while (accept_symbol("[")) {
      // The content is a full expression, commas included. The predicates are appended in source
      // order, which matters because a positional one counts what the earlier ones left.
      TRY_ASSIGN(ExprPtr p, expr());
      TRY(expect_symbol("]"));
      owner.kids.push_back(std::move(p));
    }
    return common::Status::success();
  }

  Result<ExprPtr> axis_step() {
    auto step = make(ExprKind::AxisStep);
    bool explicit_axis = false;
    if (accept_symbol("..")) {
      // ".." takes no node test, so the test keeps its initial state, and only predicates may
      // follow.
      step->axis = Axis::Parent;
      TRY(predicates(*step));
      return step;
    }
    if (accept_symbol("@")) {
      step->axis = Axis::Attribute;
      // Noted so that node_test() leaves the axis alone when the author of the expression has
      // chosen one.
      explicit_axis = true;
    } else if (peek().type == TokenType::Name && symbol("::", 1)) {
      std::string_view name = peek().text;
      if (name == "namespace") return make_error("XPST0010", "the namespace axis is not supported");
      auto axis = axis_from_name(name);
      if (!axis) return unexpected("an axis name");
      step->axis = *axis;
      explicit_axis = true;
      pos_ += 2;
    }
    TRY(node_test(*step, explicit_axis));
    TRY(predicates(*step));
    return step;
  }

  common::Status node_test(Expr& step, bool explicit_axis) {
    const Token& t = peek();
    // The kind of node a plain name or "*" selects: attributes on the attribute axis, elements on
    // the others.
    xml::NodeKind principal = step.axis == Axis::Attribute ? xml::NodeKind::Attribute : xml::NodeKind::Element;
    NodeTest& test = step.test;
    if (t.type == TokenType::Name && symbol("(", 1)) {
      // Reached for calls after an explicit axis, such as "child::count(x)", where only a kind
      // test may stand.
      if (!is_reserved_function_name(t.text)) return unexpected("a node test");
      ItemType item;
      TRY(kind_test(item));
      TRY(node_test_from_item_type(item, test));
      // Without an axis, "attribute(id)" means the attribute axis; on the child axis it could
      // match nothing. "self::attribute(id)" keeps its axis.
      if (!explicit_axis && item.kind == ItemType::Kind::Attribute) step.axis = Axis::Attribute;
      return common::Status::success();
    }
    // Set only after the kind tests have returned, because node() needs a test without a kind.
    test.kind = principal;
    if (symbol("*")) {
      ++pos_;
      return common::Status::success();
    }
    if (t.type == TokenType::PrefixWildcard) {
      TRY_ASSIGN(xml::StrId ns, namespace_id(t.text));
      test.name_match = NodeTest::NameMatch::Namespace;
      test.ns = ns;
      ++pos_;
      return common::Status::success();
    }
    if (t.type == TokenType::LocalWildcard) {
      test.name_match = NodeTest::NameMatch::Local;
      test.local = xml::name_pool().intern(t.text);
      ++pos_;
      return common::Status::success();
    }
    if (t.type == TokenType::Name) {
      xml::NameId name;
      // The default element namespace applies to elements only: with a default in force "id" takes
      // it and "@id" does not.
      if (principal == xml::NodeKind::Element) {
        TRY_ASSIGN(name, element_name(t.text));
      } else {
        TRY_ASSIGN(name, plain_name(t.text));
      }
      test.name_match = NodeTest::NameMatch::Exact;
      test.name = name;
      ++pos_;
      return common::Status::success();
    }
    return unexpected("a step");
  }

  // Carries a parsed kind test over to a step. item() and the atomic types describe items that
  // need not be nodes, so they fall to the default case and are refused.
  common::Status node_test_from_item_type(const ItemType& item, NodeTest& test) {
    using K = ItemType::Kind;
    switch (item.kind) {
      case K::AnyNode: break;
      case K::Document:
        test.kind = xml::NodeKind::Document;
        test.document_element_test = item.document_has_element;
        test.document_element_name = item.element_name;
        break;
      case K::Element: test.kind = xml::NodeKind::Element; break;
      case K::Attribute: test.kind = xml::NodeKind::Attribute; break;
      case K::Text: test.kind = xml::NodeKind::Text; break;
      case K::Comment: test.kind = xml::NodeKind::Comment; break;
      case K::ProcessingInstruction: test.kind = xml::NodeKind::ProcessingInstruction; break;
      case K::Namespace: test.kind = xml::NodeKind::Namespace; break;
      default: return unexpected("a kind test");
    }
    // A name id of zero means that no name was given, as in "element()" or "element(*)", and the
    // test then matches by kind alone.
    if (item.name) {
      test.name_match = NodeTest::NameMatch::Exact;
      test.name = item.name;
    }
    // A test for a type that untyped nodes cannot have stays valid but selects nothing, so
    // "element(a, xs:integer)" yields an empty result and no error.
    test.never_matches = item.requires_schema_type;
    test.names_type = item.names_type;
    return common::Status::success();
  }

  // ---- kind tests and sequence types ----
  // Type names allowed in element(N, T) / attribute(N, T): untyped nodes only have the
  // "untyped" annotations, so any other type makes the test fail (but is not an error
  // when it names a built-in type).
  Result<bool> annotation_matches_untyped(std::string_view lexical, bool attribute) {
    TRY_ASSIGN(xml::NameId name, element_name(lexical));
    auto& pool = xml::name_pool();
    if (pool.ns_uri(name) != xml::kXsNs) return make_error("XPST0008", "unknown type '" + std::string(lexical) + "'");
    std::string_view local = pool.local_name(name);
    // "anyType" fits both kinds of node; "untyped" is an element annotation and does not fit
    // attributes.
    if (local == "anyType" || local == "untyped") return !attribute || local == "anyType";
    if (local == "anySimpleType") return true;
    // The mirror case: atomic types fit an untyped attribute but not an element.
    if (local == "untypedAtomic" || local == "anyAtomicType") return attribute;
    if (type_from_local_name(local)) return false;
    return make_error("XPST0008", "unknown type '" + std::string(lexical) + "'");
  }

  // The caller must have seen a name followed by "(", as both are skipped unchecked. The closing
  // ")" is consumed at the end for all the kinds together.
  common::Status kind_test(ItemType& item) {
    std::string_view word = peek().text;
    pos_ += 2;  // name and "("
    using K = ItemType::Kind;
    if (word == "node") {
      item.kind = K::AnyNode;
    } else if (word == "text") {
      item.kind = K::Text;
    } else if (word == "comment") {
      item.kind = K::Comment;
    } else if (word == "processing-instruction") {
      item.kind = K::ProcessingInstruction;
      const Token& t = peek();
      if (t.type == TokenType::Name || t.type == TokenType::StringLiteral) {
        // A Name token may carry a prefix, but the target of a processing instruction has none, so
        // "a:b" is refused. The target may also be written as a string literal.
        if (t.type == TokenType::Name && t.text.find(':') != std::string_view::npos)
          return unexpected("an NCName");
        item.name = xml::name_pool().name("", t.text);
        ++pos_;
      }
    } else if (word == "element" || word == "attribute") {
      bool attribute = word == "attribute";
      item.kind = attribute ? K::Attribute : K::Element;
      if (!symbol(")")) {
        // "*" leaves the name at zero, so "element(*)" equals "element()", but it also allows a
        // type to follow the comma.
        if (accept_symbol("*")) {
        } else if (peek().type == TokenType::Name) {
          if (attribute) {
            TRY_ASSIGN(item.name, plain_name(peek().text));
          } else {
            TRY_ASSIGN(item.name, element_name(peek().text));
          }
          ++pos_;
        } else {
          return unexpected("a name or '*'");
        }
        if (accept_symbol(",")) {
          if (peek().type != TokenType::Name) return unexpected("a type name");
          TRY_ASSIGN(bool ok, annotation_matches_untyped(peek().text, attribute));
          ++pos_;
          // Only element() takes a "?" after the type. After an attribute type it stays unread and
          // fails at the closing ")".
          bool nillable = !attribute && accept_symbol("?");
          (void)nillable;
          if (!ok) item.requires_schema_type = true;
          item.names_type = true;
        }
      }
    } else if (word == "document-node") {
      item.kind = K::Document;
      if (keyword("element") && symbol("(", 1)) {
        ItemType inner;
        // Recursion stops at this level, since the inner word is known to be "element". Of its
        // result the name is kept, and a type no untyped element can have makes the document test
        // fail as well.
        TRY(kind_test(inner));
        item.document_has_element = true;
        item.element_name = inner.name;
        if (inner.requires_schema_type) item.requires_schema_type = true;
      } else if (keyword("schema-element")) {
        return make_error("XPST0008", "schema-element() needs a schema element declaration");
      }
    } else if (word == "schema-element" || word == "schema-attribute") {
      return make_error("XPST0008", std::string(word) + "() needs a schema declaration");
    } else if (word == "item") {
      item.kind = K::AnyItem;
    } else {
      return unexpected("a kind test");
    }
    return expect_symbol(")");
  }

  Result<SequenceType> sequence_type() {
    SequenceType st;
    // Handled apart because it is no item type and takes no occurrence indicator.
    if (keyword("empty-sequence") && symbol("(", 1)) {
      pos_ += 2;
      TRY(expect_symbol(")"));
      st.occurrence = Occurrence::Empty;
      st.item.kind = ItemType::Kind::AnyItem;
      return st;
    }
    const Token& t = peek();
    if (t.type != TokenType::Name) return unexpected("a sequence type");
    if (symbol("(", 1)) {
      // These three words are reserved as function names but name no item type, so kind_test()
      // must not see them.
      if (!is_reserved_function_name(t.text) || t.text == "empty-sequence" || t.text == "if" ||
          t.text == "typeswitch")
        return unexpected("an item type");
      TRY(kind_test(st.item));
    } else {
      TRY_ASSIGN(AtomicType a, atomic_type_name(t.text, /*for_cast=*/false));
      ++pos_;
      st.item.kind = ItemType::Kind::Atomic;
      st.item.atomic = a;
    }
    // An indicator is taken whenever one follows. In "$x instance of xs:integer * 2" the "*"
    // belongs to the type, and the 2 is then unexpected; parentheses around the type test avoid
    // it.
    if (accept_symbol("?")) st.occurrence = Occurrence::ZeroOrOne;
    else if (accept_symbol("*")) st.occurrence = Occurrence::ZeroOrMore;
    else if (accept_symbol("+")) st.occurrence = Occurrence::OneOrMore;
    return st;
  }

  // ---- primaries ----
  Result<ExprPtr> primary_expr() {
    const Token& t = peek();
    switch (t.type) {
      case TokenType::IntegerLiteral: {
        auto d = Decimal::parse_integer(t.text);
        // The token already looks like a number, so this catches values the parser for integers
        // does not accept. pos_ has not moved yet, and the message therefore names the literal.
        if (!d) return unexpected("an integer");
        ++pos_;
        return literal(AtomicValue::make_integer(*d));
      }
      case TokenType::DecimalLiteral: {
        auto d = Decimal::parse_decimal(t.text);
        if (!d) return unexpected("a decimal");
        ++pos_;
        return literal(AtomicValue::make_decimal(*d));
      }
      case TokenType::DoubleLiteral: {
        // strtod needs a terminated string, which a view into the text is not, hence the copy.
        double v = std::strtod(std::string(t.text).c_str(), nullptr);
        ++pos_;
        return literal(AtomicValue::make_double(v));
      }
      case TokenType::StringLiteral: {
        std::string s(t.text);
        ++pos_;
        return literal(AtomicValue::make_string(std::move(s)));
      }
      default:
        break;
    }
    if (accept_symbol(".")) return make(ExprKind::ContextItem);
    if (accept_symbol("$")) return variable_ref();
    if (accept_symbol("(")) {
      // "()" is a Sequence node without kids, the empty sequence.
      if (accept_symbol(")")) return make(ExprKind::Sequence);
      NestingGuard guard(depth_);
      TRY(check_nesting());
      TRY_ASSIGN(ExprPtr inner, expr());
      TRY(expect_symbol(")"));
      // Parentheses leave no node of their own; they only decide how the tree is built. Thus "(a =
      // b) = c" parses, although comparisons do not chain.
      return inner;
    }
    return function_call();
  }

  static ExprPtr literal(AtomicValue v) {
    auto e = make(ExprKind::Literal);
    e->value = Sequence(Item(std::move(v)));
    return e;
  }

  Result<ExprPtr> variable_ref() {
    if (peek().type != TokenType::Name) return unexpected("a variable name");
    std::string_view lexical = peek().text;
    TRY_ASSIGN(xml::NameId name, plain_name(lexical));
    ++pos_;
    // Searched from the newest binding backwards, so an inner variable hides an outer one: in "for
    // $x in 1, $x in 2 return $x" the result refers to the second.
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->first == name) {
        auto e = make(ExprKind::LocalVariable);
        e->slot = it->second;
        return e;
      }
    }
    std::optional<VariableRef> ref;
    // The context is asked only after the expression's own bindings, which therefore hide its
    // variables.
    if (ctx_.resolve_variable) ref = ctx_.resolve_variable(name);
    if (!ref) return make_error("XPST0008", "variable $" + std::string(lexical) + " is not declared");
    // Variables local to the context share the LocalVariable kind with those bound here, so their
    // indices must come from the same frame numbering that next_free_slot continues.
    auto e = make(ref->kind == VariableRef::Kind::Local ? ExprKind::LocalVariable : ExprKind::GlobalVariable);
    e->slot = ref->index;
    return e;
  }

  Result<ExprPtr> function_call() {
    std::string_view lexical = peek().text;
    // step_expr() sends only a name followed by "(" this way, so both tokens can be skipped
    // without a test.
    pos_ += 2;  // name and "("
    std::vector<ExprPtr> args;
    if (!accept_symbol(")")) {
      // Together with the guard in expr_single() a nested call costs two levels, like a
      // parenthesis. A call without arguments adds none.
      NestingGuard guard(depth_);
      TRY(check_nesting());
      do {
        TRY_ASSIGN(ExprPtr a, expr_single());
        args.push_back(std::move(a));
      } while (accept_symbol(","));
      TRY(expect_symbol(")"));
    }
    QName q = split(lexical);
    auto& pool = xml::name_pool();
    xml::StrId ns_id;
    if (q.has_prefix) {
      TRY_ASSIGN(ns_id, namespace_id(q.prefix));
    } else {
      // Unprefixed functions belong to the standard function namespace; the default element
      // namespace has no say here.
      if (!fn_ns_) fn_ns_ = pool.intern(xml::kFnNs);
      ns_id = *fn_ns_;
    }
    std::string_view ns = pool.str(ns_id);
    xml::NameId name = pool.name(ns_id, pool.intern(q.local));
    int arity = static_cast<int>(args.size());
    const FunctionDef* def = nullptr;
    // Host functions come first, so one with the same name and arity replaces the standard
    // function. Lookup is by both: "f(1)" and "f(1, 2)" are different functions.
    if (ctx_.host_functions) def = ctx_.host_functions->find(name, arity);
    if (!def) def = standard_library().find(name, arity);
    if (def) {
      auto e = make(ExprKind::FunctionCall);
      e->function = def;
      e->kids = std::move(args);
      return e;
    }
    if (ns == xml::kXsNs) {
      auto t = type_from_local_name(q.local);
      if (!t || arity != 1)
        return make_error("XPST0017", "no constructor function " + std::string(lexical) + "#" + std::to_string(arity));
      // Abstract types have no constructor function at all (cast as them is XPST0080).
      if (*t == AtomicType::AnyAtomic || *t == AtomicType::NOTATION)
        return make_error("XPST0017", "no constructor function for the abstract type " + std::string(lexical));
      // A constructor call is written into the tree as a cast, so "xs:integer('5')" and "'5' cast
      // as xs:integer?" give the same kind of node, and fold_constants() can turn either into a
      // literal.
      auto e = make(ExprKind::CastAs);
      e->seq_type.item.kind = ItemType::Kind::Atomic;
      e->seq_type.item.atomic = *t;
      e->seq_type.occurrence = Occurrence::ZeroOrOne;
      // Constructors take an empty argument, as a cast with "?" does.
      e->allow_empty = true;
      e->kids = std::move(args);
      return e;
    }
    return make_error("XPST0017", "unknown function " + std::string(lexical) + "#" + std::to_string(arity));
  }

  std::string_view text_;
  // Must stay declared before toks_ and last_: members are initialised in order of declaration,
  // and those two are computed from the list after it has been moved in.
  TokenList list_;
  // Read on every test of the next token: the array itself, not through the vector.
  const Token* toks_;
  size_t last_;  // index of the End token
  const StaticContext& ctx_;
  size_t pos_ = 0;
  int depth_ = 0;
  uint32_t next_slot_ = 0;
  // Name and slot of each variable in scope, innermost last; variable_ref() and binding_expr()
  // depend on that order.
  std::vector<std::pair<xml::NameId, uint32_t>> scope_;
  // The views here and in names_ point at token text, so they are good only while the parser and
  // the source text live.
  std::vector<std::pair<std::string_view, xml::StrId>> prefixes_;
  std::vector<KnownName> names_;
  std::optional<xml::StrId> default_element_ns_;
  std::optional<xml::StrId> fn_ns_;
};

}  // namespace

Result<ParseOutput> parse_expression(std::string_view text, const StaticContext& context) {
  nodes_made = 0;
  TRY_ASSIGN(TokenList tokens, tokenize(text));
  Parser parser(text, std::move(tokens), context);
  // Kept as a Result instead of unwrapped with TRY, so that the tokens are recycled after a failed
  // parse too.
  Result<ParseOutput> parsed = parser.parse_all();
  // Only now may the list be given up, as toks_ points into it for the whole parse.
  recycle_tokens(parser.tokens());
  return parsed;
}

// Shares the tokenizer and the name resolution with expressions but returns no tree and takes no
// slots, so the caller's slot counter is not written.
Result<SequenceType> parse_sequence_type_text(std::string_view text, const StaticContext& context) {
  nodes_made = 0;
  TRY_ASSIGN(TokenList tokens, tokenize(text));
  Parser parser(text, std::move(tokens), context);
  Result<SequenceType> parsed = parser.parse_type_all();
  recycle_tokens(parser.tokens());
  return parsed;
}

}  // namespace xpath
