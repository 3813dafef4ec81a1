#pragma once
// Pages other than Packets are built when they are first shown: until then the tab holds an empty
// LazyPage, which builds its page (once) on its first show, or earlier when code asks for a widget
// of that page through an OnDemand member of the window.

#include <QWidget>

#include <functional>

namespace motlin {

class LazyPage final : public QWidget {
public:
  // `build` makes the page (with this holder as parent) and hands it to setPage().
  LazyPage(const QString& name, std::function<void()> build, QWidget* parent);

  void ensureBuilt();
  [[nodiscard]] bool isBuilt() const { return page_ != nullptr; }
  // Lays `page` into the holder; shown at once when the holder is on the screen.
  void setPage(QWidget* page);

protected:
  void showEvent(QShowEvent* e) override;

private:
  std::function<void()> build_;
  QWidget* page_ = nullptr;
  bool building_ = false;
};

// A widget of a page that is built on first use, read as a plain pointer: reading it builds the
// page when it is not built yet. Code on the start-up path, the receive path or at exit must not
// read one (it would build the page); it uses the window's pointers that stay null until then.
template <class T> class OnDemand {
public:
  explicit OnDemand(std::function<T*()> get) : get_(std::move(get)) {}
  [[nodiscard]] T* get() const { return get_(); }
  operator T*() const { return get_(); }
  T* operator->() const { return get_(); }
  T& operator*() const { return *get_(); }

private:
  std::function<T*()> get_;
};

} // namespace motlin
