#include "xpath/invariant_prefix.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "xpath/function_library.h"
#include "xpath/stack_guard.h"

namespace xpath {

namespace {

// Standard functions whose value is not a function of their arguments and focus
// alone, or that act on the world: never part of a cached prefix.
bool is_excluded_function(const FunctionDef& f) {
  auto& pool = xml::name_pool();
  if (pool.ns_uri(f.name) != xml::kFnNs) return true;
  const std::string_view local = pool.local_name(f.name);
  return local == "doc" || local == "doc-available" || local == "collection" || local == "trace";
}

bool is_standard_function(const FunctionDef* f, size_t arity) {
  return f && standard_library().find(f->name, static_cast<int>(arity)) == f && !is_excluded_function(*f);
}

void put(std::string& out, uint64_t v) {
  out += std::to_string(v);
  out += ',';
}

void put_test(std::string& out, const NodeTest& t) {
  put(out, t.kind ? static_cast<uint64_t>(*t.kind) + 1 : 0);
  put(out, static_cast<uint64_t>(t.name_match));
  put(out, t.name);
  put(out, t.ns);
  put(out, t.local);
  put(out, t.document_element_test);
  put(out, t.document_element_name);
  put(out, t.never_matches);
  put(out, t.names_type);
}

void put_type(std::string& out, const SequenceType& t) {
  put(out, static_cast<uint64_t>(t.item.kind));
  put(out, static_cast<uint64_t>(t.item.atomic));
  put(out, t.item.name);
  put(out, t.item.element_name);
  put(out, t.item.document_has_element);
  put(out, t.item.requires_schema_type);
  put(out, t.item.names_type);
  put(out, static_cast<uint64_t>(t.occurrence));
}

// Writes the canonical form of an expression that, given its focus, depends on nothing
// outside itself: no variable bound outside it, no current(), no host function, no
// QName cast (those read the expression's own namespaces). Returns false for any other.
class Canonical {
 public:
  bool write(const Expr& e, std::string& out) {
    if (stack_nearly_exhausted()) return false;
    out += '(';
    put(out, static_cast<uint64_t>(e.kind));
    switch (e.kind) {
      case ExprKind::Literal:
        put(out, e.value.size());
        for (const Item& item : e.value) {
          if (!item.is_atomic()) return false;
          const std::string text = item.atomic().to_string();
          put(out, static_cast<uint64_t>(item.atomic().type()));
          put(out, text.size());
          out += text;
        }
        break;
      case ExprKind::GlobalVariable:
        return false;
      case ExprKind::LocalVariable: {
        auto it = std::find(bound_.rbegin(), bound_.rend(), e.slot);
        if (it == bound_.rend()) return false;
        put(out, static_cast<uint64_t>(bound_.rend() - it));  // binding depth, not the slot
        break;
      }
      case ExprKind::For:
      case ExprKind::Some:
      case ExprKind::Every: {
        const size_t before = bound_.size();
        for (size_t i = 0; i < e.slots.size(); ++i) {
          if (!write(*e.kids[i], out)) return false;
          bound_.push_back(e.slots[i]);
        }
        const bool ok = write(*e.kids[e.slots.size()], out);
        bound_.resize(before);
        out += ')';
        return ok;
      }
      case ExprKind::GeneralCompare:
      case ExprKind::ValueCompare:
        put(out, static_cast<uint64_t>(e.compare_op));
        break;
      case ExprKind::Arithmetic:
        put(out, static_cast<uint64_t>(e.arith_op));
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
        put(out, static_cast<uint64_t>(e.axis));
        put_test(out, e.test);
        break;
      case ExprKind::FunctionCall:
        if (!is_standard_function(e.function, e.kids.size())) return false;
        put(out, e.function->name);
        put(out, e.kids.size());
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

uint32_t intern(const std::string& canonical) {
  static std::mutex mutex;
  static std::unordered_map<std::string, uint32_t> ids;
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, added] = ids.try_emplace(canonical, static_cast<uint32_t>(ids.size() + 1));
  return it->second;
}

bool is_plain_parent_step(const Expr& e) {
  return e.kind == ExprKind::AxisStep && e.axis == Axis::Parent && e.kids.empty() && !e.test.kind &&
         e.test.name_match == NodeTest::NameMatch::Any;
}

void mark_path(Expr& path, const std::string& context_key) {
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
  std::string key = context_key;
  Canonical canonical;
  bool any_predicate = false;
  for (size_t s = anchor + 1; s < steps.size(); ++s) {
    const Expr& step = *steps[s];
    std::string step_key;
    if (step.kind != ExprKind::AxisStep) {
      if (!canonical.write(step, step_key)) return;
      key += step_key;
      continue;
    }
    step_key = "S";
    put(step_key, static_cast<uint64_t>(step.axis));
    put_test(step_key, step.test);
    size_t closed = 0;
    for (; closed < step.kids.size(); ++closed) {
      std::string pred_key;
      if (!canonical.write(*step.kids[closed], pred_key)) break;
      step_key += '[' + pred_key + ']';
    }
    const bool whole = closed == step.kids.size();
    // The predicates left out must keep or drop each node by itself, wherever it came from.
    bool rest_boolean = true;
    for (size_t p = closed; p < step.kids.size(); ++p) rest_boolean = rest_boolean && step.kids[p]->boolean_predicate;
    if (closed > 0 && (whole || rest_boolean)) {
      any_predicate = true;
      path.cached_prefixes.push_back(CachedPrefix{static_cast<uint32_t>(anchor), static_cast<uint32_t>(s),
                                                  static_cast<uint32_t>(closed), intern(key + step_key)});
    } else if (whole && any_predicate && s + 1 == steps.size()) {
      // The whole path: its last step is cheap but still saves the walk through it.
      path.cached_prefixes.push_back(
          CachedPrefix{static_cast<uint32_t>(anchor), static_cast<uint32_t>(s), 0, intern(key + step_key)});
    }
    if (!whole) return;
    key += step_key;
  }
}

void mark(Expr& e, const std::string& context_key) {
  if (stack_nearly_exhausted()) return;  // unmarked paths are evaluated as written
  for (auto& k : e.kids) mark(*k, context_key);
  if (e.kind == ExprKind::Path && e.kids.size() > 1) mark_path(e, context_key);
}

}  // namespace

void mark_cached_prefixes(Expr& root, std::string_view base_uri, bool xpath1_compatible) {
  std::string context_key = "base=" + std::to_string(base_uri.size()) + ":" + std::string(base_uri) +
                            (xpath1_compatible ? " xp1|" : " xp2|");
  mark(root, context_key);
}

}  // namespace xpath
