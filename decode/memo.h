#pragma once
// Where the packet decoders write their lines. The window implements it over its read-only text
// view; tests and command-line tools collect the lines in a list.

#include <string>
#include <string_view>
#include <vector>

namespace motlin {

class Memo {
public:
  virtual ~Memo();
  virtual void Clear() = 0;
  // Adds one line at the end; the line may be empty and never contains a line break.
  virtual void Append(std::string_view line) = 0;
};

class StringListMemo final : public Memo {
public:
  void Clear() override { lines.clear(); }
  void Append(std::string_view line) override { lines.emplace_back(line); }

  std::vector<std::string> lines;
};

} // namespace motlin
