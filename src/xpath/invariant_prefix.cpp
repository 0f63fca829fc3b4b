#include "xpath/invariant_prefix.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "xpath/function_library.h"
#include "xpath/optimizer.h"
#include "xpath/stack_guard.h"

namespace xpath {

namespace {

// Fixed-width fields: the canonical form is only ever compared, never read.
void put(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

void put_test(std::string& out, const NodeTest& t) {
  put(out, t.kind ? static_cast<uint32_t>(*t.kind) + 1 : 0);
  put(out, static_cast<uint32_t>(t.name_match));
  put(out, t.name);
  put(out, t.ns);
  put(out, t.local);
  put(out, t.document_element_test);
  put(out, t.document_element_name);
  put(out, t.never_matches);
  put(out, t.names_type);
}

void put_type(std::string& out, const SequenceType& t) {
  put(out, static_cast<uint32_t>(t.item.kind));
  put(out, static_cast<uint32_t>(t.item.atomic));
  put(out, t.item.name);
  put(out, t.item.element_name);
  put(out, t.item.document_has_element);
  put(out, t.item.requires_schema_type);
  put(out, t.item.names_type);
  put(out, static_cast<uint32_t>(t.occurrence));
}

// Writes the canonical form of an expression that, given its focus, depends on nothing
// outside itself: no variable bound outside it, no current(), no host function, no
// QName cast (those read the expression's own namespaces). Returns false for any other.
class Canonical {
 public:
  bool write(const Expr& e, std::string& out) {
    if (stack_nearly_exhausted()) return false;
    out += '(';
    put(out, static_cast<uint32_t>(e.kind));
    switch (e.kind) {
      case ExprKind::Literal:
        put(out, static_cast<uint32_t>(e.value.size()));
        for (const Item& item : e.value) {
          if (!item.is_atomic()) return false;
          const std::string text = item.atomic().to_string();
          put(out, static_cast<uint32_t>(item.atomic().type()));
          put(out, static_cast<uint32_t>(text.size()));
          out += text;
        }
        break;
      case ExprKind::GlobalVariable:
        return false;
      case ExprKind::LocalVariable: {
        auto it = std::find(bound_.rbegin(), bound_.rend(), e.slot);
        if (it == bound_.rend()) return false;
        put(out, static_cast<uint32_t>(bound_.rend() - it));  // binding depth, not the slot
        break;
      }
      case ExprKind::For:
      case ExprKind::Some:
      case ExprKind::Every: {
        const size_t before = bound_.size();
        bool ok = true;
        for (size_t i = 0; ok && i < e.slots.size(); ++i) {
          ok = write(*e.kids[i], out);
          bound_.push_back(e.slots[i]);
        }
        ok = ok && write(*e.kids[e.slots.size()], out);
        bound_.resize(before);  // also on failure: the writer goes on with other predicates
        out += ')';
        return ok;
      }
      case ExprKind::GeneralCompare:
      case ExprKind::ValueCompare:
        put(out, static_cast<uint32_t>(e.compare_op));
        break;
      case ExprKind::Arithmetic:
        put(out, static_cast<uint32_t>(e.arith_op));
        break;
      case ExprKind::CastAs:
      case ExprKind::CastableAs:
        if (e.seq_type.item.atomic == AtomicType::QName || e.seq_type.item.atomic == AtomicType::NOTATION)
          return false;
        [[fallthrough]];
      case ExprKind::InstanceOf:
      case ExprKind::TreatAs:
        put_type(out, e.seq_type);
        put(out, e.allow_empty);
        break;
      case ExprKind::AxisStep:
        if (e.same_name_as_current) return false;
        put(out, static_cast<uint32_t>(e.axis));
        put_test(out, e.test);
        break;
      case ExprKind::FunctionCall:
        if (!is_stable_standard_function(e.function, e.kids.size())) return false;
        put(out, e.function->name);
        put(out, static_cast<uint32_t>(e.kids.size()));
        break;
      default:
        break;
    }
    for (const auto& k : e.kids)
      if (!write(*k, out)) return false;
    out += ')';
    return true;
  }

 private:
  std::vector<uint32_t> bound_;  // slots of the range variables bound inside, innermost last
};

// The ids of the canonical forms in use: a form is registered while some compiled
// expression holds it and forgotten after the last one goes. Ids are never handed out
// twice (until 2^32 forms have been seen), so a run's cache can not confuse a form that
// was forgotten with a new one.
class PrefixIds {
 public:
  static PrefixIds& instance() {
    static PrefixIds* ids = new PrefixIds;  // outlives every expression, even static ones
    return *ids;
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return forms_.size();
  }

  uint32_t acquire(const std::string& canonical, std::shared_ptr<const void>& hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = forms_.try_emplace(canonical, Form{0, 0});
    if (added) {
      if (++last_ == 0) ++last_;
      it->second.id = last_;
    }
    ++it->second.holders;
    hold = std::shared_ptr<const void>(new Release{this, it->first}, [](const void* p) {
      const Release* r = static_cast<const Release*>(p);
      r->ids->release(r->canonical);
      delete r;
    });
    return it->second.id;
  }

 private:
  struct Form {
    uint32_t id;
    size_t holders;
  };
  struct Release {
    PrefixIds* ids;
    std::string canonical;
  };

  void release(const std::string& canonical) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = forms_.find(canonical);
    if (it != forms_.end() && --it->second.holders == 0) forms_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Form> forms_;
  uint32_t last_ = 0;
};

CachedPrefix make_prefix(uint32_t anchor, uint32_t step, uint32_t predicates, const std::string& key,
                         const std::string* operand_key, std::string value) {
  CachedPrefix prefix{anchor, step, predicates, 0, 0, std::move(value), nullptr, nullptr};
  prefix.id = PrefixIds::instance().acquire(key, prefix.id_hold);
  if (operand_key) prefix.value_id = PrefixIds::instance().acquire(*operand_key, prefix.value_id_hold);
  return prefix;
}

// "F = 'literal'" (either way round) with F position-free: the operand F, else null.
const Expr* value_test_operand(const Expr& pred) {
  if (pred.kind != ExprKind::GeneralCompare || pred.compare_op != CompareOp::Eq) return nullptr;
  for (int side = 0; side < 2; ++side) {
    const Expr& lit = *pred.kids[side];
    const Expr& other = *pred.kids[1 - side];
    if (lit.kind == ExprKind::Literal && lit.value.size() == 1 && lit.value[0].is_atomic() &&
        lit.value[0].atomic().is(AtomicType::String) && other.kind != ExprKind::Literal && !uses_position(other))
      return &other;
  }
  return nullptr;
}

const std::string& value_test_literal(const Expr& pred) {
  const Expr& lit = pred.kids[0]->kind == ExprKind::Literal ? *pred.kids[0] : *pred.kids[1];
  return lit.value[0].atomic().str();
}

bool is_plain_parent_step(const Expr& e) {
  return e.kind == ExprKind::AxisStep && e.axis == Axis::Parent && e.kids.empty() && !e.test.kind &&
         e.test.name_match == NodeTest::NameMatch::Any;
}

// What the canonical forms of one expression start with, made when first needed.
struct ContextKey {
  std::string_view base_uri;
  bool xpath1_compatible;
  std::string text;
  const std::string& get() {
    if (text.empty()) {
      put(text, static_cast<uint32_t>(base_uri.size()));
      text += base_uri;
      text += xpath1_compatible ? '1' : '2';
    }
    return text;
  }
};

void mark_path(Expr& path, ContextKey& context_key) {
  path.cached_prefixes.clear();
  const auto& steps = path.kids;
  size_t anchor;
  if (steps[0]->kind == ExprKind::Root) {
    anchor = 0;
  } else if (is_plain_parent_step(*steps[0])) {
    anchor = 0;
    while (anchor + 1 < steps.size() && is_plain_parent_step(*steps[anchor + 1])) ++anchor;
  } else {
    return;
  }
  // Only predicates make a prefix worth keeping.
  bool has_predicates = false;
  for (size_t s = anchor + 1; s < steps.size() && !has_predicates; ++s)
    has_predicates = steps[s]->kind == ExprKind::AxisStep && !steps[s]->kids.empty();
  if (!has_predicates) return;
  std::string key;
  key.reserve(256);
  key = context_key.get();
  Canonical canonical;
  bool any_predicate = false;
  for (size_t s = anchor + 1; s < steps.size(); ++s) {
    const Expr& step = *steps[s];
    if (step.kind != ExprKind::AxisStep) {
      key += 'E';  // not to be read as a predicate of the step before
      if (!canonical.write(step, key)) return;
      continue;
    }
    key += 'S';
    put(key, static_cast<uint32_t>(step.axis));
    put_test(key, step.test);
    size_t closed = 0;
    for (; closed < step.kids.size(); ++closed) {
      const Expr& pred = *step.kids[closed];
      bool later_boolean = true;
      for (size_t p = closed + 1; p < step.kids.size(); ++p)
        later_boolean = later_boolean && step.kids[p]->boolean_predicate;
      // In compatibility mode "=" converts differently; only the plain string rule is grouped.
      if (const Expr* operand = value_test_operand(pred); operand && later_boolean && !context_key.xpath1_compatible) {
        std::string operand_key;
        if (canonical.write(*operand, operand_key)) {
          path.cached_prefixes.push_back(make_prefix(static_cast<uint32_t>(anchor), static_cast<uint32_t>(s),
                                                     static_cast<uint32_t>(closed + 1), key, &operand_key,
                                                     value_test_literal(pred)));
        }
      }
      const size_t before = key.size();
      if (!canonical.write(pred, key)) {
        key.resize(before);
        break;
      }
    }
    const bool whole = closed == step.kids.size();
    // The predicates left out must keep or drop each node by itself, wherever it came from.
    bool rest_boolean = true;
    for (size_t p = closed; p < step.kids.size(); ++p) rest_boolean = rest_boolean && step.kids[p]->boolean_predicate;
    const bool grouped_here = !path.cached_prefixes.empty() && path.cached_prefixes.back().step == s &&
                              path.cached_prefixes.back().predicates == closed;
    if (grouped_here) {
      any_predicate = true;  // the grouped prefix stands for this one
    } else if (closed > 0 && (whole || rest_boolean)) {
      any_predicate = true;
      path.cached_prefixes.push_back(make_prefix(static_cast<uint32_t>(anchor), static_cast<uint32_t>(s),
                                                 static_cast<uint32_t>(closed), key, nullptr, {}));
    } else if (whole && any_predicate && s + 1 == steps.size()) {
      // The whole path: its last step is cheap but still saves the walk through it.
      path.cached_prefixes.push_back(
          make_prefix(static_cast<uint32_t>(anchor), static_cast<uint32_t>(s), 0, key, nullptr, {}));
    }
    if (!whole) return;
  }
}

void mark(Expr& e, ContextKey& context_key, uint32_t depth) {
  // Unmarked paths are evaluated as written.
  if (depth % 16 == 0 && stack_nearly_exhausted()) return;
  for (auto& k : e.kids) mark(*k, context_key, depth + 1);
  if (e.kind == ExprKind::Path && e.kids.size() > 1) mark_path(e, context_key);
}

}  // namespace

void mark_cached_prefixes(Expr& root, std::string_view base_uri, bool xpath1_compatible) {
  ContextKey context_key{base_uri, xpath1_compatible, {}};
  mark(root, context_key, 0);
}

uint32_t canonical_form_id(const Expr& e, std::string_view base_uri, bool xpath1_compatible,
                           std::shared_ptr<const void>& hold) {
  ContextKey context_key{base_uri, xpath1_compatible, {}};
  std::string key = context_key.get();
  key += 'V';  // a whole expression, not a path prefix
  Canonical canonical;
  if (!canonical.write(e, key)) return 0;
  return PrefixIds::instance().acquire(key, hold);
}

size_t cached_prefix_forms_in_use() { return PrefixIds::instance().size(); }

}  // namespace xpath
