#include "xpath/shared_subexpressions.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>
#include <tuple>

#include "xpath/function_library.h"
#include "xpath/stack_guard.h"

namespace xpath {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h = std::rotl(h, 7) ^ v;
  return h * 0x9E3779B97F4A7C15ULL;
}

bool binds_variables(const Expr& e) {
  return e.kind == ExprKind::For || e.kind == ExprKind::Some || e.kind == ExprKind::Every;
}

bool is_position_literal(const Expr& e) {
  return e.kind == ExprKind::Literal && e.value.size() == 1 && e.value[0].is_atomic() &&
         e.value[0].atomic().is_numeric();
}

// Nodes that make a value cost more to compute than to keep: steps that go through more
// than one node's children and attributes (descendants, siblings, ancestors ...), filters
// that test each item, loops. Paths of child steps read little; keeping their value
// would cost about as much.
bool costs_more_than_keeping(const Expr& e) {
  switch (e.kind) {
    case ExprKind::For:
    case ExprKind::Some:
    case ExprKind::Every:
      return true;
    case ExprKind::AxisStep:
      if (e.axis != Axis::Child && e.axis != Axis::Attribute && e.axis != Axis::Self && e.axis != Axis::Parent)
        return true;
      [[fallthrough]];
    case ExprKind::Filter:
      for (size_t i = e.kind == ExprKind::Filter ? 1 : 0; i < e.kids.size(); ++i)
        if (!is_position_literal(*e.kids[i])) return true;
      return false;
    default:
      return false;
  }
}

// Literals are equal when every operation gives the same for both: same type, same
// value (doubles to the bit, so that -0 and 0 stay apart). Other types are never taken
// for equal.
bool same_atomic(const AtomicValue& a, const AtomicValue& b) {
  if (a.type() != b.type()) return false;
  if (a.is(AtomicType::Double)) return std::bit_cast<uint64_t>(a.dbl()) == std::bit_cast<uint64_t>(b.dbl());
  if (a.is(AtomicType::Float)) return std::bit_cast<uint32_t>(a.flt()) == std::bit_cast<uint32_t>(b.flt());
  if (a.is(AtomicType::Boolean)) return a.boolean() == b.boolean();
  if (a.derives_from(AtomicType::Decimal)) return compare(a.decimal(), b.decimal()) == 0;
  if (a.is(AtomicType::UntypedAtomic) || a.is(AtomicType::AnyURI) || a.derives_from(AtomicType::String))
    return a.str() == b.str();
  return false;
}

bool same_value(const Sequence& a, const Sequence& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].is_atomic() || !b[i].is_atomic() || !same_atomic(a[i].atomic(), b[i].atomic())) return false;
  return true;
}

bool same_test(const NodeTest& a, const NodeTest& b) {
  return a.kind == b.kind && a.name_match == b.name_match && a.name == b.name && a.ns == b.ns && a.local == b.local &&
         a.document_element_test == b.document_element_test &&
         a.document_element_name == b.document_element_name && a.never_matches == b.never_matches &&
         a.names_type == b.names_type;
}

bool same_type(const SequenceType& a, const SequenceType& b) {
  return a.item.kind == b.item.kind && a.item.atomic == b.item.atomic && a.item.name == b.item.name &&
         a.item.element_name == b.item.element_name && a.item.document_has_element == b.item.document_has_element &&
         a.item.requires_schema_type == b.item.requires_schema_type && a.item.names_type == b.item.names_type &&
         a.occurrence == b.occurrence;
}

bool same_prefixes(const std::vector<CachedPrefix>& a, const std::vector<CachedPrefix>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].anchor != b[i].anchor || a[i].step != b[i].step || a[i].predicates != b[i].predicates ||
        a[i].id != b[i].id || a[i].value_id != b[i].value_id || a[i].value != b[i].value)
      return false;
  }
  return true;
}

// Everything of a node but its kids and, for variables, the slots they name.
bool same_fields(const Expr& a, const Expr& b) {
  return a.kind == b.kind && a.kids.size() == b.kids.size() && a.slots.size() == b.slots.size() &&
         (a.kind == ExprKind::LocalVariable || a.slot == b.slot) && a.compare_op == b.compare_op &&
         a.arith_op == b.arith_op && same_type(a.seq_type, b.seq_type) && a.allow_empty == b.allow_empty &&
         a.axis == b.axis && same_test(a.test, b.test) && a.function == b.function && a.builtin == b.builtin &&
         a.boolean_predicate == b.boolean_predicate && a.last_predicate == b.last_predicate &&
         a.focus_independent == b.focus_independent && a.same_name_as_current == b.same_name_as_current &&
         same_value(a.value, b.value) && same_prefixes(a.cached_prefixes, b.cached_prefixes);
}

// Equal trees, up to the slots of the range variables bound inside them.
class TreeComparer {
 public:
  bool same(const Expr& a, const Expr& b) {
    if (stack_nearly_exhausted() || !same_fields(a, b)) return false;
    if (a.kind == ExprKind::LocalVariable) return same_variable(a.slot, b.slot);
    const size_t before = bound_.size();
    bool ok = true;
    for (size_t i = 0; ok && i < a.kids.size(); ++i) {
      ok = same(*a.kids[i], *b.kids[i]);
      if (binds_variables(a) && i < a.slots.size()) bound_.emplace_back(a.slots[i], b.slots[i]);
    }
    bound_.resize(before);
    return ok;
  }

 private:
  bool same_variable(uint32_t x, uint32_t y) const {
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it)
      if (it->first == x || it->second == y) return it->first == x && it->second == y;
    return x == y;
  }

  std::vector<std::pair<uint32_t, uint32_t>> bound_;  // innermost last
};

// A hash of the node's own fields; variables are left out, as equal trees may name
// theirs by other slots.
uint64_t own_hash(const Expr& e) {
  uint64_t h = mix(static_cast<uint64_t>(e.kind) + 1, e.kids.size());
  switch (e.kind) {
    case ExprKind::Literal:
      for (const Item& item : e.value) {
        if (!item.is_atomic()) continue;
        const AtomicValue& a = item.atomic();
        const bool text = a.is(AtomicType::UntypedAtomic) || a.is(AtomicType::AnyURI) || a.derives_from(AtomicType::String);
        h = mix(h, text ? std::hash<std::string>()(a.str()) : std::hash<std::string>()(a.to_string()));
      }
      break;
    case ExprKind::GlobalVariable:
      h = mix(h, e.slot);
      break;
    case ExprKind::GeneralCompare:
    case ExprKind::ValueCompare:
      h = mix(h, static_cast<uint64_t>(e.compare_op));
      break;
    case ExprKind::Arithmetic:
      h = mix(h, static_cast<uint64_t>(e.arith_op));
      break;
    case ExprKind::InstanceOf:
    case ExprKind::TreatAs:
    case ExprKind::CastableAs:
    case ExprKind::CastAs:
      h = mix(h, static_cast<uint64_t>(e.seq_type.item.kind) << 8 | static_cast<uint64_t>(e.seq_type.item.atomic));
      break;
    case ExprKind::AxisStep:
      h = mix(h, static_cast<uint64_t>(e.axis) << 32 | e.test.name);
      break;
    case ExprKind::FunctionCall:
      h = mix(h, reinterpret_cast<uintptr_t>(e.function));
      break;
    default:
      break;
  }
  return h;
}

// A part of the tree whose every evaluation sees one focus and one binding of the
// range variables in scope: the whole expression, and each binding sequence after the
// first and each body of a for/some/every (evaluated once per iteration). Predicates and
// path steps after the first are evaluated once per item, with a focus of their own: no
// value moves out of them, and they are not regions (kNone) but may hold some.
struct Region {
  int parent;                   // kNone: the whole expression or a predicate or step
  uint64_t bound;               // range variables bound anew for each evaluation (bits)
  ExprPtr* root;                // where its SharedScope goes
  std::vector<uint32_t> owned;  // groups of shared occurrences
};
constexpr int kNone = -1;

struct Occurrence {
  ExprPtr* where;
  uint64_t key;  // hash of the tree and home
  uint32_t size;
  uint32_t pre, end;  // preorder numbers of its nodes
  int region;         // the innermost region it stands in
  int home;           // the outermost region whose evaluations all see its value
};

struct Info {
  uint64_t hash = 0;
  uint32_t size = 0;
  bool stable = true;          // no call that must run each time
  bool worth_keeping = false;  // costs_more_than_keeping() somewhere in it
  uint64_t free = 0;           // range variables of the tree read and not bound inside (bits)
};

class Sharing {
 public:
  size_t run(ExprPtr& root, bool only_with_loops) {
    // Sharing needs two such nodes: one in each of two occurrences, or a loop and one in it.
    bool loop = false;
    if (only_with_loops && (!contains_loop(*root, loop) || !loop)) return 0;
    size_t costly = 0;
    if (!count_costly(*root, costly) || costly < 2) return 0;
    const int top = new_region(kNone, 0, &root);
    visit(root, top, true);
    if (failed_) return 0;
    std::vector<std::pair<ExprPtr*, uint32_t>> wraps = choose();
    if (wraps.empty()) return 0;
    // Each scope's values take consecutive slots.
    std::vector<uint32_t> slot_of_group(groups_.size());
    uint32_t next_slot = 0;
    for (Region& r : regions_) {
      if (r.owned.empty()) continue;
      auto scope = std::make_unique<Expr>(ExprKind::SharedScope);
      for (uint32_t g : r.owned) {
        slot_of_group[g] = next_slot;
        scope->slots.push_back(next_slot++);
      }
      scope_roots_.emplace_back(r.root, std::move(scope));
    }
    for (const auto& [where, group] : wraps) {
      auto shared = std::make_unique<Expr>(ExprKind::Shared);
      shared->slot = slot_of_group[group];
      shared->kids.push_back(std::move(*where));
      *where = std::move(shared);
    }
    for (auto& [where, scope] : scope_roots_) {
      scope->kids.push_back(std::move(*where));
      *where = std::move(scope);
    }
    return wraps.size();
  }

 private:
  // Whether a for, some or every occurs; false when the tree is too deep to walk.
  static bool contains_loop(const Expr& e, bool& found) {
    if (stack_nearly_exhausted()) return false;
    if (e.kind == ExprKind::For || e.kind == ExprKind::Some || e.kind == ExprKind::Every) {
      found = true;
      return true;
    }
    for (const auto& k : e.kids) {
      if (!contains_loop(*k, found)) return false;
      if (found) return true;
    }
    return true;
  }

  // Counts the nodes for which costs_more_than_keeping(), up to 2; false when the tree is
  // too deep to walk.
  static bool count_costly(const Expr& e, size_t& count) {
    if (stack_nearly_exhausted()) return false;
    if (costs_more_than_keeping(e) && ++count >= 2) return true;
    for (const auto& k : e.kids) {
      if (!count_costly(*k, count)) return false;
      if (count >= 2) return true;
    }
    return true;
  }

  int new_region(int parent, uint64_t bound, ExprPtr* root) {
    regions_.push_back(Region{parent, bound, root, {}});
    return static_cast<int>(regions_.size()) - 1;
  }

  int home_of(int region, uint64_t free) const {
    int home = region;
    for (int r = region; r != kNone && !(free & regions_[r].bound); r = regions_[r].parent) home = r;
    return home;
  }

  bool stable_call(const Expr& e) {
    for (const auto& [f, arity, stable] : calls_)
      if (f == e.function && arity == e.kids.size()) return stable;
    const bool stable = is_stable_standard_function(e.function, e.kids.size());
    calls_.emplace_back(e.function, e.kids.size(), stable);
    return stable;
  }

  // The bit of a range variable bound in the tree; 0 for the host's variables, which
  // stay the same throughout.
  uint64_t bit_of(uint32_t slot) const {
    for (size_t i = 0; i < bound_slots_.size(); ++i)
      if (bound_slots_[i] == slot) return uint64_t{1} << i;
    return 0;
  }

  // `wrappable`: a path's steps are read by kind, so they stay as they are.
  Info visit(ExprPtr& p, int region, bool wrappable) {
    Info info;
    if (failed_ || stack_nearly_exhausted()) {
      failed_ = true;
      return info;
    }
    Expr& e = *p;
    const uint32_t pre = counter_++;
    info.hash = own_hash(e);
    info.size = 1;
    info.stable = e.kind != ExprKind::FunctionCall || stable_call(e);
    info.worth_keeping = costs_more_than_keeping(e);
    if (e.kind == ExprKind::LocalVariable) info.free = bit_of(e.slot);
    const bool binds = binds_variables(e);
    if (binds) {
      if (bound_slots_.size() + e.slots.size() > 64) {
        failed_ = true;  // more range variables than bits: left as it is
        return info;
      }
      bound_slots_.insert(bound_slots_.end(), e.slots.begin(), e.slots.end());
    }
    uint64_t bound = 0;  // the bits of the range variables bound for kid i
    for (size_t i = 0; i < e.kids.size(); ++i) {
      int kid_region = region;
      if (binds && i > 0) {
        if (i <= e.slots.size()) bound |= bit_of(e.slots[i - 1]);
        kid_region = new_region(region, bound, &e.kids[i]);
      } else if (e.kind == ExprKind::AxisStep || ((e.kind == ExprKind::Path || e.kind == ExprKind::Filter) && i > 0)) {
        kid_region = kNone;
      }
      const Info kid = visit(e.kids[i], kid_region, e.kind != ExprKind::Path);
      if (failed_) return info;
      info.hash = mix(info.hash, kid.hash);
      info.size += kid.size;
      info.stable = info.stable && kid.stable;
      info.worth_keeping = info.worth_keeping || kid.worth_keeping;
      info.free |= kid.free & ~bound;
    }
    if (wrappable && region != kNone && info.stable && info.worth_keeping) {
      const int home = home_of(region, info.free);
      occurrences_.push_back(Occurrence{&p, mix(info.hash, static_cast<uint64_t>(home)), info.size, pre, counter_,
                                        region, home});
    }
    return info;
  }

  // Groups equal occurrences with the same home, largest first; a group is shared when
  // it has two occurrences, or one that moves out of a loop.
  std::vector<std::pair<ExprPtr*, uint32_t>> choose() {
    std::vector<std::pair<ExprPtr*, uint32_t>> wraps;
    // Only occurrences that move out or whose key repeats can be shared.
    std::vector<uint32_t> order(occurrences_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return occurrences_[a].key < occurrences_[b].key; });
    std::vector<uint32_t> candidates;
    for (size_t i = 0; i < order.size(); ++i) {
      const Occurrence& occ = occurrences_[order[i]];
      const bool repeats = (i > 0 && occurrences_[order[i - 1]].key == occ.key) ||
                           (i + 1 < order.size() && occurrences_[order[i + 1]].key == occ.key);
      if (repeats || occ.home != occ.region) candidates.push_back(order[i]);
    }
    if (candidates.empty()) return wraps;
    std::sort(candidates.begin(), candidates.end(), [&](uint32_t a, uint32_t b) {
      const Occurrence& x = occurrences_[a];
      const Occurrence& y = occurrences_[b];
      return x.size != y.size ? x.size > y.size : x.pre < y.pre;
    });
    struct Span {
      int home;
      uint32_t pre, end;
    };
    std::vector<Span> shared;
    auto covered = [&](const Occurrence& occ) {
      for (const Span& s : shared)
        if (s.home == occ.home && s.pre <= occ.pre && occ.pre < s.end) return true;
      return false;
    };
    // Groups of one size are complete before any smaller occurrence is placed: those
    // inside a shared one with the same home are left out, as it evaluates them once.
    TreeComparer comparer;
    size_t batch = 0;  // the groups of the current size start here
    auto decide = [&] {
      for (uint32_t g = static_cast<uint32_t>(batch); g < groups_.size(); ++g) {
        const auto& group = groups_[g];
        bool moves_out = false;
        for (uint32_t o : group) moves_out = moves_out || occurrences_[o].home != occurrences_[o].region;
        if (group.size() < 2 && !moves_out) continue;
        const int home = occurrences_[group[0]].home;
        regions_[home].owned.push_back(g);
        for (uint32_t o : group) {
          shared.push_back(Span{home, occurrences_[o].pre, occurrences_[o].end});
          wraps.emplace_back(occurrences_[o].where, g);
        }
      }
      batch = groups_.size();
    };
    for (uint32_t o : candidates) {
      const Occurrence& occ = occurrences_[o];
      if (batch < groups_.size() && occurrences_[groups_[batch][0]].size != occ.size) decide();
      if (covered(occ)) continue;
      bool placed = false;
      for (size_t g = batch; g < groups_.size(); ++g) {
        const Occurrence& first = occurrences_[groups_[g][0]];
        if (first.key == occ.key && first.home == occ.home && comparer.same(**first.where, **occ.where)) {
          groups_[g].push_back(o);
          placed = true;
          break;
        }
      }
      if (!placed) groups_.push_back({o});
    }
    decide();
    return wraps;
  }

  std::vector<Region> regions_;
  std::vector<Occurrence> occurrences_;
  std::vector<std::vector<uint32_t>> groups_;  // equal occurrences, largest first
  std::vector<uint32_t> bound_slots_;           // the range variables of the tree, by bit
  std::vector<std::pair<ExprPtr*, ExprPtr>> scope_roots_;
  std::vector<std::tuple<const FunctionDef*, size_t, bool>> calls_;  // stable_call()'s answers
  uint32_t counter_ = 0;
  bool failed_ = false;
};

}  // namespace

size_t share_repeated_subexpressions(ExprPtr& root, bool only_with_loops) {
  if (!root) return 0;
  Sharing sharing;
  return sharing.run(root, only_with_loops);
}

}  // namespace xpath
