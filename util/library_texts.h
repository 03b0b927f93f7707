// The library's texts as the front ends take them: header texts and kept messages, whole.
#ifndef KARDEL_UTIL_LIBRARY_TEXTS_H
#define KARDEL_UTIL_LIBRARY_TEXTS_H

#include <iaea_phsp/header.h>
#include <iaea_phsp/messages.h>

#include <cstdint>
#include <string>

namespace library_texts {

// Room for most header texts and messages of an operation, which are a line or two.
constexpr int64_t USUAL_TEXT_LENGTH = 1024;

// The text that fetch(text, capacity, length, result), one of the library's calls that copy a
// text into the caller's buffer, gives: asked again with room for all of it when the first
// buffer held only part (result `cut`). Nothing when the result is neither `done` nor `cut`.
template <typename Fetch>
bool fetch_text(Fetch fetch, int32_t done, int32_t cut, std::string& text) {
  text.assign(static_cast<std::size_t>(USUAL_TEXT_LENGTH), '\0');
  while (true) {
    const int64_t capacity = static_cast<int64_t>(text.size());
    int64_t length = 0;
    int32_t result = done;
    fetch(text.data(), &capacity, &length, &result);
    if (result == cut && length >= capacity) {
      text.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (result != done) {
      text.clear();
      return false;
    }
    text.resize(static_cast<std::size_t>(length));
    return true;
  }
}

// The text of header keyword `keyword` of open source `id`; false for no such source or keyword.
inline bool header_text(int32_t id, const char* keyword, std::string& text) {
  return fetch_text(
      [&](char* buffer, const int64_t* capacity, int64_t* length, int32_t* result) {
        iaea_get_header_text(&id, keyword, buffer, capacity, length, result);
      },
      IAEA_HEADER_DONE, IAEA_HEADER_TEXT_CUT, text);
}

// The messages the library kept of the latest operation on source `id` (or, with
// IAEA_MESSAGES_OF_OPENING, of the latest opening), as it would have printed them.
inline std::string kept_messages(int32_t id) {
  std::string text;
  fetch_text([&](char* buffer, const int64_t* capacity, int64_t* length,
                 int32_t* result) { iaea_get_messages(&id, buffer, capacity, length, result); },
             IAEA_MESSAGES_DONE, IAEA_MESSAGES_CUT, text);
  return text;
}

// A library message on one line: the line breaks and blanks around it dropped, its lines joined
// by "; ".
inline std::string one_line(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(i, end - i);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      if (!out.empty()) out += "; ";
      out += line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace library_texts

#endif
