#pragma once
// The application title: "MOTL", or "MOTL - " and the device path while connected. It is the
// caption of the general error report; the window caption is kept apart from it.

#include <QString>

namespace motlin {

[[nodiscard]] const QString& ApplicationTitle();
void SetApplicationTitle(const QString& title);

} // namespace motlin
