#pragma once
// mmoTextRcv as the memo the packet decoders write to.

#include "decode/memo.h"

#include <QPlainTextEdit>

#include <string_view>

namespace motlin {

class PlainTextMemo final : public Memo {
public:
  explicit PlainTextMemo(QPlainTextEdit* edit) : edit_(edit) {}
  void Clear() override { edit_->clear(); }
  void Append(std::string_view line) override {
    edit_->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }

private:
  QPlainTextEdit* edit_;
};

} // namespace motlin
