// What an operation answers: a JSON value, or the compact text of one already written (the
// long answers, written from their rows by a JsonWriter). The crm command and the bridge send
// the text either way, so a written answer reaches them without a tree of values in between.
// A value and a written text of it are the same answer: text() gives the same bytes.
#pragma once
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace crm {

class Answer {
 public:
  // A value, as handlers return it (null by default).
  Answer(nlohmann::json value = nullptr) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // Text as dump() writes a value (JsonWriter's text): taken as it is, never parsed here.
  static Answer written(std::string text) {
    Answer a;
    a.text_ = std::move(text);
    a.written_ = true;
    return a;
  }
  bool is_written() const { return written_; }

  // The compact text the page receives: dump() of the value with invalid UTF-8 replaced.
  std::string text() &&;
  // The same, appended to `out`.
  void append_to(std::string& out) const;
  // The length of a written text (room to keep for it), 0 for a value.
  size_t size_hint() const { return written_ ? text_.size() : 0; }
  // The answer as a value; a written one is parsed, which the paths that send it never need.
  nlohmann::json value() &&;
  nlohmann::json value() const&;

 private:
  nlohmann::json value_;
  std::string text_;
  bool written_ = false;
};

}  // namespace crm
