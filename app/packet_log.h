#pragma once
// The packet text log under the packet grid, and the decoding of the current packet into it.

#include "store/vell_buf_dataset.h"

#include <QPlainTextEdit>

#include <string_view>

namespace motlin {

class LogMemo {
public:
  virtual ~LogMemo() = default;
  virtual void Clear() = 0;
  virtual void Append(std::string_view line) = 0;
};

// mmoTextRcv as a memo.
class PlainTextMemo final : public LogMemo {
public:
  explicit PlainTextMemo(QPlainTextEdit* edit) : edit_(edit) {}
  void Clear() override { edit_->clear(); }
  void Append(std::string_view line) override {
    edit_->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }

private:
  QPlainTextEdit* edit_;
};

// Decodes the table's current row into the memo: header, length and the data bytes in hex.
void ShowPacketSummary(const TVellBufDataset& table, LogMemo& memo);

} // namespace motlin
