// xsl:for-each-group: group-by, group-adjacent, group-starting-with, group-ending-with.
#include <unordered_map>

#include "xpath/comparison.h"
#include "xpath/values.h"
#include "xslt/instructions.h"

namespace xslt {

using common::Status;
using xpath::Item;
using xpath::Sequence;

namespace {

// Splits the population into groups in order of first appearance. No group is ever left empty:
// each is created with an item or gets one at once, and execute relies on that when it reads
// group[0]. The focus may be left on the last item, so the caller has to put it back.
common::Result<std::vector<GroupState>> form_groups(ExecContext& ctx, const ForEachGroupInstr& inst,
                                                    const Sequence& population) {
  std::vector<GroupState> groups;
  uint64_t n = population.size();
  xpath::CompareOptions options;
  options.implicit_timezone_minutes = ctx.tx.implicit_timezone_minutes;
  options.xpath1_compatible = inst.xpath1_compatible;
  using Kind = ForEachGroupInstr::Kind;
  switch (inst.kind) {
    case Kind::By: {
      // Maps a key's string form to a position in groups; a position stays valid when the vector
      // grows, where a pointer would not.
      std::unordered_map<std::string, size_t> index;
      for (uint64_t i = 0; i < n; ++i) {
        ctx.set_focus(population[i], i + 1, n);
        TRY_ASSIGN(Sequence keys, ctx.evaluate(*inst.key));
        // An item joins one group per distinct key, so keys "a" and "b" put it in two groups, and
        // an empty key sequence puts it in none.
        for (const Item& k : xpath::atomize(keys)) {
          std::string ek = xpath::equality_key(k.atomic(), options);
          auto it = index.find(ek);
          if (it == index.end()) {
            index.emplace(ek, groups.size());
            groups.push_back(GroupState{Sequence(population[i]), k.atomic()});
          } else {
            Sequence& g = groups[it->second].group;
            // An item with two equal keys joins its group once.
            bool already = !g.empty() && g.items().back().is_node() && population[i].is_node() &&
                           g.items().back().node() == population[i].node();
            if (!already) g.push_back(population[i]);
          }
        }
      }
      break;
    }
    case Kind::Adjacent: {
      for (uint64_t i = 0; i < n; ++i) {
        ctx.set_focus(population[i], i + 1, n);
        TRY_ASSIGN(Sequence keys, ctx.evaluate(*inst.key));
        Sequence atoms = xpath::atomize(keys);
        if (atoms.size() != 1) {
          return common::make_error("XTTE1100", "group-adjacent must give exactly one value per item");
        }
        const xpath::AtomicValue& k = atoms[0].atomic();
        // The comparison is with the key that opened the last group, so keys 1, 1, 2, 1 give three
        // groups.
        if (!groups.empty() && xpath::values_equal(*groups.back().key, k, options)) {
          groups.back().group.push_back(population[i]);
        } else {
          groups.push_back(GroupState{Sequence(population[i]), k});
        }
      }
      break;
    }
    case Kind::StartingWith:
    case Kind::EndingWith: {
      bool starting = inst.kind == Kind::StartingWith;
      bool close_next = true;
      for (uint64_t i = 0; i < n; ++i) {
        const Item& item = population[i];
        if (!item.is_node()) {
          return common::make_error("XTTE1120", "group-starting-with and group-ending-with need nodes");
        }
        ctx.eval.current = nullptr;
        TRY_ASSIGN(bool m, inst.pattern->matches(item.node(), ctx.eval));
        if (starting) {
          // The first item opens a group even when it does not match. With h matching, the items p
          // h p h give (p), (h p), (h).
          if (groups.empty() || m) groups.push_back(GroupState{Sequence(), std::nullopt});
          groups.back().group.push_back(item);
        } else {
          // Here a match closes the group after the item is added, so p h p h gives (p h), (p h).
          if (close_next) groups.push_back(GroupState{Sequence(), std::nullopt});
          groups.back().group.push_back(item);
          close_next = m;
        }
      }
      break;
    }
  }
  return groups;
}

}  // namespace

Status ForEachGroupInstr::execute(ExecContext& ctx, Output& out) const {
  TRY_ASSIGN(Sequence population, ctx.evaluate(select));
  xpath::Focus saved_focus = ctx.eval.focus;
  const Template* saved_template = ctx.current_template;
  const GroupState* saved_group = ctx.group;
  common::Result<std::vector<GroupState>> formed = form_groups(ctx, *this, population);
  // The result is tested by hand so that the focus is restored before the error is returned.
  if (!formed) {
    ctx.eval.focus = saved_focus;
    return std::move(formed).error();
  }
  std::vector<GroupState>& groups = *formed;
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!sorts.empty()) {
    // Forming the groups may have moved the focus, so sorting starts again from the caller's.
    ctx.eval.focus = saved_focus;
    TRY_ASSIGN(order, sort_order(ctx, sorts, groups.size(), [&](size_t i) {
                 // Sort keys are evaluated with the first item of the group as context item and
                 // that group as the current one; positions are those before sorting.
                 ctx.set_focus(groups[i].group[0], i + 1, groups.size());
                 ctx.group = &groups[i];
               }));
  }
  ctx.current_template = nullptr;
  Status status;
  for (size_t k = 0; k < order.size(); ++k) {
    GroupState& g = groups[order[k]];
    // Positions now count in sorted order.
    ctx.set_focus(g.group[0], k + 1, order.size());
    ctx.group = &g;
    status = body.execute(ctx, out);
    // Leaving by break, not return, lets the restores below run after a failed body too.
    if (!status.ok()) break;
  }
  ctx.eval.focus = saved_focus;
  ctx.current_template = saved_template;
  ctx.group = saved_group;
  return status;
}

}  // namespace xslt
