/*
 * Puts the save question in a modal box and turns the button pressed into a SaveAnswer; a second
 * line names what Save keeps only when `keeps` is not empty.
 */
#include "app/save_question.h"

#include "app/app_title.h"

#include <QMessageBox>

namespace motlin {

SaveAnswer AskSaveCapturedPackets(QWidget* parent, const QString& keeps) {
  const QString text = keeps.isEmpty() ? QStringLiteral("Save the captured packets?")
                                       : QStringLiteral("Save the captured packets?\n"
                                                        "Save keeps %1.")
                                             .arg(keeps);
  const auto answer = QMessageBox::question(
      parent, ApplicationTitle(), text,
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  switch (answer) {
  case QMessageBox::Save:
    return SaveAnswer::Save;
  case QMessageBox::Discard:
    return SaveAnswer::Discard;
  // Escape and the box's own close button answer Cancel too.
  default:
    return SaveAnswer::Cancel;
  }
}

} // namespace motlin
