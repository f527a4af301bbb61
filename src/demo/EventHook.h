// Internal to the demo folder: sets a page's event handler for the life of the holder and puts the
// previous one back on every way out.
#pragma once

#include <utility>

#include "demo/DemoPage.h"

namespace qab {

class EventHook {
 public:
  template <typename Handler>
  EventHook(DemoPage& page, Handler handler) : m_page(page), m_previous(std::move(page.onEvent)) {
    m_page.onEvent = std::move(handler);
  }
  ~EventHook() { m_page.onEvent = std::move(m_previous); }
  EventHook(const EventHook&) = delete;
  EventHook& operator=(const EventHook&) = delete;

 private:
  DemoPage& m_page;
  decltype(DemoPage::onEvent) m_previous;
};

}  // namespace qab
