// A destination that keeps the events written to it, to hand them on to another
// destination later exactly as they came: a part of a result made on another thread is
// recorded there and replayed into the real destination in its turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xslt/output.h"

namespace xslt {

class RecordedOutput final : public Output {
 public:
  common::Status start_document() override { return add(Op::StartDocument); }
  common::Status end_document() override { return add(Op::EndDocument); }
  common::Status start_element(xml::NameId name, xml::StrId prefix) override {
    return add(Op::StartElement, name, prefix);
  }
  common::Status end_element() override { return add(Op::EndElement); }
  common::Status namespace_node(xml::StrId prefix, xml::StrId uri) override {
    return add(Op::NamespaceNode, prefix, uri);
  }
  common::Status namespace_nodes(const NamespaceSet& set) override;
  common::Status attribute(xml::NameId name, xml::StrId prefix, std::string_view value) override {
    return add_copy(Op::Attribute, name, prefix, value);
  }
  common::Status text(std::string_view text) override { return add_copy(Op::Text, 0, 0, text); }
  common::Status literal_attribute(xml::NameId name, xml::StrId prefix,
                                   std::string_view value) override {
    return add_view(Op::LiteralAttribute, name, prefix, value);
  }
  common::Status literal_text(std::string_view text) override {
    return add_view(Op::LiteralText, 0, 0, text);
  }
  common::Status comment(std::string_view text) override {
    return add_copy(Op::Comment, 0, 0, text);
  }
  common::Status processing_instruction(xml::NameId target, std::string_view data) override {
    return add_copy(Op::ProcessingInstruction, target, 0, data);
  }
  common::Status item(const xpath::Item& item) override;
  common::Status item_without_namespaces(const xpath::Item& item) override;

  // Forgets the events, keeping the memory for the next ones.
  void clear() {
    events_.clear();
    text_.clear();
    items_.clear();
    messages_.clear();
  }
  // Room for this many events without growing.
  void reserve(size_t events) { events_.reserve(events); }
  size_t size() const { return events_.size(); }
  // The memory the recording holds, roughly.
  size_t bytes() const {
    return events_.capacity() * sizeof(Event) + text_.capacity() +
           items_.capacity() * sizeof(xpath::Item);
  }

  // An xsl:message made between the events, kept in its place among them.
  common::Status message(const xml::DocumentPtr& content);

  using MessageReceiver = std::function<void(const xml::DocumentPtr&)>;
  // Writes the recorded events to `out` and the messages to `on_message` (if any) in
  // order, stopping at the first error.
  common::Status replay(Output& out, const MessageReceiver& on_message) const;

 private:
  enum class Op : uint8_t {
    StartDocument,
    EndDocument,
    StartElement,
    EndElement,
    NamespaceNode,
    NamespaceNodes,
    Attribute,
    LiteralAttribute,
    Text,
    LiteralText,
    Comment,
    ProcessingInstruction,
    Item,
    ItemWithoutNamespaces,
    Message,
  };
  // `a` and `b` are names or string ids, or the index of an item; text copied here lies
  // at [offset, offset + length) of text_, literal text (which the stylesheet keeps in
  // place) at `literal`.
  struct Event {
    Op op;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t length = 0;
    union {
      size_t offset;
      const char* literal;
      const NamespaceSet* set;
    };
  };

  common::Status add(Op op, uint32_t a = 0, uint32_t b = 0) {
    Event e{op, a, b, 0, {}};
    e.offset = 0;
    events_.push_back(e);
    return common::Status::success();
  }
  common::Status add_copy(Op op, uint32_t a, uint32_t b, std::string_view text);
  common::Status add_view(Op op, uint32_t a, uint32_t b, std::string_view text);
  common::Status add_item(Op op, const xpath::Item& item);

  std::vector<Event> events_;
  std::string text_;
  std::vector<xpath::Item> items_;
  std::vector<xml::DocumentPtr> messages_;
};

}  // namespace xslt
