// xsl:try / xsl:catch: recovering from a dynamic error inside a part of the result.
#include "xslt/instructions.h"
#include "xslt/output.h"

namespace xslt {

using common::Status;
using xpath::AtomicValue;
using xpath::Item;
using xpath::Sequence;

namespace {

// An error code as the engine carries it: a local name in the standard error
// namespace, or Q{uri}local.
std::pair<std::string, std::string> code_parts(const std::string& code) {
  if (code.size() > 2 && code[0] == 'Q' && code[1] == '{') {
    size_t close = code.find('}');
    if (close != std::string::npos) return {code.substr(2, close - 2), code.substr(close + 1)};
  }
  return {std::string(xml::kErrNs), code};
}

void bind(std::vector<Sequence>& frame, uint32_t slot, Sequence value) {
  if (frame.size() <= slot) frame.resize(slot + 1);
  frame[slot] = std::move(value);
}

}  // namespace

bool CatchClause::catches(std::string_view ns, std::string_view local) const {
  if (tests.empty()) return true;
  for (const Test& t : tests) {
    if ((!t.ns || *t.ns == ns) && (!t.local || *t.local == local)) return true;
  }
  return false;
}

Status TryInstr::execute(ExecContext& ctx, Output& out) const {
  // The body runs into a sequence of its own, so nothing of a failed attempt reaches
  // the result.
  common::Result<Sequence> attempt = select ? ctx.evaluate(*select) : run_to_sequence(ctx, body);
  if (attempt) return out.items(*attempt);
  common::Error error = std::move(attempt).error();
  // Resource limits protect the process: they are not for the stylesheet to recover from.
  if (error.code == "XPDY0130") return error;
  auto [ns, local] = code_parts(error.code);
  for (const CatchClause& c : catches) {
    if (!c.catches(ns, local)) continue;
    std::vector<Sequence>& frame = *ctx.eval.frame;
    xml::NamePool& pool = xml::name_pool();
    xpath::QNameParts q;
    q.ns_uri = pool.intern(ns);
    q.prefix = pool.intern(ns == xml::kErrNs ? "err" : "");
    q.local = pool.intern(local);
    bind(frame, c.code_slot, Sequence(Item(AtomicValue::make_qname(q))));
    bind(frame, c.description_slot, Sequence(Item(AtomicValue::make_string(error.message))));
    bind(frame, c.value_slot, Sequence());
    bind(frame, c.module_slot, Sequence());
    bind(frame, c.line_slot, Sequence());
    bind(frame, c.column_slot, Sequence());
    if (c.select) {
      TRY_ASSIGN(Sequence v, ctx.evaluate(*c.select));
      return out.items(v);
    }
    return c.body.execute(ctx, out);
  }
  return error;
}

}  // namespace xslt
