/*
 * Turns each call into a small event in events_, and replay() later walks that vector to make the
 * same calls on another destination. Copied characters, items and message documents go to side
 * stores, where the event finds them by offset or index. Literal text and namespace sets are held
 * by address alone, so they must stay in place until the last replay.
 */
#include "xslt/recorded_output.h"

#include <limits>

namespace xslt {

using common::Status;

namespace {
Status too_long() { return common::make_error("XPDY0130", "a recorded result text is too long"); }
}  // namespace

Status RecordedOutput::namespace_nodes(const NamespaceSet& set) {
  Event e{Op::NamespaceNodes, 0, 0, 0, {}};
  // Keeping the address, not the pairs, lets the replayed call pass the same set object, which a
  // destination may recognise by its address.
  e.set = &set;
  events_.push_back(e);
  return Status::success();
}

Status RecordedOutput::add_copy(Op op, uint32_t a, uint32_t b, std::string_view text) {
  // Event::length has 32 bits, so a longer text would be cut short by the cast below.
  if (text.size() > std::numeric_limits<uint32_t>::max()) return too_long();
  Event e{op, a, b, static_cast<uint32_t>(text.size()), {}};
  // An offset stays valid when text_ reallocates, as a pointer would not: with 5 bytes held, "abc"
  // gets offset 5 and length 3.
  e.offset = text_.size();
  text_.append(text);
  events_.push_back(e);
  return Status::success();
}

Status RecordedOutput::add_view(Op op, uint32_t a, uint32_t b, std::string_view text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) return too_long();
  Event e{op, a, b, static_cast<uint32_t>(text.size()), {}};
  e.literal = text.data();
  events_.push_back(e);
  return Status::success();
}

Status RecordedOutput::item(const xpath::Item& item) { return add_item(Op::Item, item); }

Status RecordedOutput::item_without_namespaces(const xpath::Item& item) {
  return add_item(Op::ItemWithoutNamespaces, item);
}

Status RecordedOutput::add_item(Op op, const xpath::Item& item) {
  if (items_.size() >= std::numeric_limits<uint32_t>::max()) return too_long();
  // The index is taken before the push: with two items held, the event gets 2 and the item lands
  // in items_[2].
  TRY(add(op, static_cast<uint32_t>(items_.size())));
  items_.push_back(item);
  return Status::success();
}

Status RecordedOutput::message(const xml::DocumentPtr& content) {
  if (messages_.size() >= std::numeric_limits<uint32_t>::max()) return too_long();
  TRY(add(Op::Message, static_cast<uint32_t>(messages_.size())));
  messages_.push_back(content);
  return Status::success();
}

Status RecordedOutput::replay(Output& out, const MessageReceiver& on_message) const {
  for (const Event& e : events_) {
    // The offset and the pointer share a union, so each lambda may be called only for ops recorded
    // by add_copy or add_view respectively.
    auto copied = [&] { return std::string_view(text_.data() + e.offset, e.length); };
    auto literal = [&] { return std::string_view(e.literal, e.length); };
    switch (e.op) {
      case Op::StartDocument:
        TRY(out.start_document());
        break;
      case Op::EndDocument:
        TRY(out.end_document());
        break;
      case Op::StartElement:
        TRY(out.start_element(e.a, e.b));
        break;
      case Op::EndElement:
        TRY(out.end_element());
        break;
      case Op::NamespaceNode:
        TRY(out.namespace_node(e.a, e.b));
        break;
      case Op::NamespaceNodes:
        TRY(out.namespace_nodes(*e.set));
        break;
      case Op::Attribute:
        TRY(out.attribute(e.a, e.b, copied()));
        break;
      case Op::LiteralAttribute:
        TRY(out.literal_attribute(e.a, e.b, literal()));
        break;
      case Op::Text:
        TRY(out.text(copied()));
        break;
      case Op::LiteralText:
        TRY(out.literal_text(literal()));
        break;
      case Op::Comment:
        TRY(out.comment(copied()));
        break;
      case Op::ProcessingInstruction:
        TRY(out.processing_instruction(e.a, copied()));
        break;
      case Op::Item:
        TRY(out.item(items_[e.a]));
        break;
      case Op::ItemWithoutNamespaces:
        TRY(out.item_without_namespaces(items_[e.a]));
        break;
      case Op::Message:
        // Without a receiver the message is skipped and the replay goes on.
        if (on_message) on_message(messages_[e.a]);
        break;
    }
  }
  return Status::success();
}

}  // namespace xslt
