#pragma once
// Icons read on their first use rather than when they are made. Reading an icon file is not
// free (an SVG is parsed, and the first one loads the icon engine and its SVG library; the first
// PNG loads every image format plugin), and the icons of a window's actions and of its tool bars'
// overflow buttons are not drawn until the window paints, if ever. A deferred icon answers what
// the layout asks of it (whether it is null) without reading anything, and reads the icon the
// first time it is drawn or measured, which then answers the same as if it had been read at once.

#include <QIcon>

#include <functional>

namespace motlin {

// The icon of the file at PATH (a resource or a file), read on its first use.
QIcon DeferredFileIcon(const QString& path);
// The icon MAKE returns, made on its first use. MAKE must stay valid as long as the icon does.
QIcon DeferredIcon(std::function<QIcon()> make);

} // namespace motlin

class QStyle;

namespace motlin {

// The platform's style (as QApplication would pick it) whose tool bar and menu bar overflow
// icons are read when an overflow button is first drawn, which is only when a bar is too narrow
// for its items. Everything else is the base style's.
QStyle* NewStyleWithDeferredOverflowIcons();

} // namespace motlin
