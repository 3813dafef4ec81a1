/*
 * Supplies QIcon with an engine that holds a function instead of an image. The first question that
 * needs the real icon runs the function through icon(), and the result is kept for later ones.
 * DeferredFileIcon also passes its path, so a null check can be answered from the file's
 * existence. The proxy style uses the same engine for the two tool bar extension arrows.
 */
#include "app/deferred_icon.h"

#include <QFile>
#include <QIconEngine>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

#include <cmath>
#include <memory>
#include <utility>

namespace motlin {

namespace {

// Every question goes to the icon itself, made on the first one; only "is it null?" is answered
// before, when the file can tell.
class DeferredIconEngine final : public QIconEngine {
public:
  DeferredIconEngine(std::function<QIcon()> make, QString path)
      : make_(std::make_shared<std::function<QIcon()>>(std::move(make))), path_(std::move(path)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // The scale of 1.0 keeps SIZE in pixels; without it QIcon would apply the application's device
    // pixel ratio.
    return icon().pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // SIZE is in device pixels; the icon takes logical ones and the scale.
    if (scale <= 0) scale = 1;
    // A request for 48 by 48 at scale 1.5 becomes 32 by 32 logical, which the icon scales up to 48
    // again.
    const QSize logical(int(std::lround(size.width() / scale)),
                        int(std::lround(size.height() / scale)));
    return icon().pixmap(logical, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QString iconName() override { return icon().name(); }
  bool isNull() override {
    // Only existence is checked, and only until the icon is made; from then on the icon itself
    // answers.
    if (!made_ && !path_.isEmpty()) return !QFile::exists(path_);
    return icon().isNull();
  }
  void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
    // icon() makes the real icon first, so the pixmap is added to it and is not lost to a later
    // making.
    icon().addPixmap(pixmap, mode, state);
  }
  void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode,
               QIcon::State state) override {
    icon().addFile(fileName, size, mode, state);
  }
  QString key() const override { return QStringLiteral("DeferredIconEngine"); }
  // A copy shares the function but has its own icon_ and made_, so one cloned before first use
  // makes its icon separately.
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }
  // Callers that come through the hooks get the same answers as those calling isNull and
  // scaledPixmap directly.
  void virtual_hook(int id, void* data) override {
    switch (id) {
    case QIconEngine::IsNullHook:
      *static_cast<bool*>(data) = isNull();
      return;
    case QIconEngine::ScaledPixmapHook: {
      auto* arg = static_cast<QIconEngine::ScaledPixmapArgument*>(data);
      arg->pixmap = scaledPixmap(arg->size, arg->mode, arg->state, arg->scale);
      return;
    }
    default:
      QIconEngine::virtual_hook(id, data);
    }
  }

private:
  DeferredIconEngine(const DeferredIconEngine&) = default;

  // The only place that runs the function. made_ is kept apart from the icon, so a null result is
  // also remembered and not asked for again.
  QIcon& icon() {
    if (!made_) {
      icon_ = (*make_)();
      made_ = true;
    }
    return icon_;
  }

  std::shared_ptr<std::function<QIcon()>> make_;
  QString path_; // empty when there is no file to ask
  QIcon icon_;
  bool made_ = false;
};

// Defers just the two extension arrows; other standard icons are returned by the proxied style at
// once.
class DeferredOverflowIconStyle final : public QProxyStyle {
public:
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
      return QProxyStyle::standardIcon(icon, option, widget);
    // The direction picks the arrow's way; it is the one in force now, as the icon would have
    // been read now.
    QStyleOption kept;
    // OPTION need not outlive this call, so the direction is copied into an option the function
    // owns.
    kept.direction = option ? option->direction : QGuiApplication::layoutDirection();
    // The base style may be destroyed before the arrow is first drawn; the QPointer then reads
    // null and the icon is empty. The widget is not passed on for the same reason.
    return DeferredIcon([base = QPointer<QStyle>(baseStyle()), icon, kept] {
      return base ? base->standardIcon(icon, &kept, nullptr) : QIcon();
    });
  }
};

} // namespace

QStyle* NewStyleWithDeferredOverflowIcons() {
  return new DeferredOverflowIconStyle;
}

QIcon DeferredFileIcon(const QString& path) {
  return QIcon(new DeferredIconEngine([path] { return QIcon(path); }, path));
}

QIcon DeferredIcon(std::function<QIcon()> make) {
  // With no path to check, even the null question makes the icon.
  return QIcon(new DeferredIconEngine(std::move(make), QString()));
}

} // namespace motlin
