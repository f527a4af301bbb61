// The bridge's page thread.
#include "bridge/BridgePage.h"

#include "hosting/PageHost.h"

namespace qab {
namespace {

// Runs a page's control on a thread of its own and passes work to it from other threads. Open
// starts ThreadMain and waits until the control is loaded or has failed; from then on Run and Post
// put jobs in m_jobs and post a window message, which LoopWindow answers with RunJobs. The
// control's events go the other way, through PushEvent into a numbered queue that TakeEvents
// reads. One mutex guards the shared state, and callbacks are called after it is let go, so that
// one may call back into the page.
constexpr UINT WM_BRIDGE_WORK = WM_USER + 1;   // jobs are queued
constexpr UINT WM_BRIDGE_CLOSE = WM_USER + 2;  // the page is closing

}  // namespace

// The close message just sets m_bQuit. A loop nested in a call of the control may dispatch it, and
// closing the host there would pull it from under that call; ThreadMain closes it after leaving
// its own loop.
class BridgePage::LoopWindow : public WindowHandler {
 public:
  LoopWindow(BridgePage& page, PageHost& host) : m_page(page), m_host(host) {}
  LRESULT OnMessage(HWND, UINT message, WPARAM, LPARAM) override {
    if (message == WM_BRIDGE_WORK) m_page.RunJobs(m_host);
    if (message == WM_BRIDGE_CLOSE) {
      std::lock_guard<std::mutex> lock(m_page.m_mutex);
      m_page.m_bQuit = true;
    }
    return 0;
  }

 private:
  BridgePage& m_page;
  PageHost& m_host;
};

BridgePage::BridgePage(std::string token, std::string origin, std::string pageUrl,
                       bool bApproved)
    : m_strToken(std::move(token)),
      m_strOrigin(std::move(origin)),
      m_strPageUrl(std::move(pageUrl)),
      m_bApproved(bApproved),
      m_lastStream(Clock::now()) {}

BridgePage::~BridgePage() { Close(); }

bool BridgePage::Open(const std::vector<std::pair<std::string, std::string>>& params,
                      HRESULT& hrLoad, std::string& error) {
  m_thread = std::thread(&BridgePage::ThreadMain, this, params);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_bOpened; });
  hrLoad = m_hrLoad;
  error = m_strOpenError;
  if (!m_bOpenOk) {
    m_bClosed = true;
    // Let go before the join: ThreadMain still needs the mutex to clear m_hwnd and the queue.
    lock.unlock();
    m_thread.join();
    return false;
  }
  return true;
}

void BridgePage::ThreadMain(std::vector<std::pair<std::string, std::string>> params) {
  PageHost host;
  // Set before host.Open, so that events fired during loading are kept too.
  host.onEvent = [this](DISPID, const std::string& name, const DISPPARAMS& p) {
    PushEvent(FormatEventLine(name, p.rgvarg, p.cArgs));
  };
  LoopWindow handler(*this, host);
  HWND hwnd = CreateWindow(&handler);
  PageHostOptions options;
  options.strUrl = m_strPageUrl;
  options.params = std::move(params);
  std::string error;
  const bool bOk = hwnd != nullptr && host.Open(options, error);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpened = true;
    m_bOpenOk = bOk;
    m_hrLoad = host.LoadResult();
    m_strOpenError = hwnd == nullptr ? "no window" : error;
    m_hwnd = hwnd;
  }
  m_changed.notify_all();
  if (bOk) {
    MSG msg;
    for (;;) {
      {
        // Looked at before each wait: if a nested loop took the close message, GetMessage could
        // block here with nothing left to wake it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bQuit) break;
      }
      if (!GetMessage(&msg, nullptr, 0, 0)) break;
      DispatchMessage(&msg);
    }
  }
  // Called without the mutex, because an event fired while closing goes to PushEvent, which takes
  // it.
  host.Close();
  if (hwnd != nullptr) DestroyWindow(hwnd);
  // Whatever is still queued is answered as refused; posted jobs once the lock is let go.
  std::vector<std::shared_ptr<Job>> posted;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hwnd = nullptr;
    for (const auto& job : m_jobs) {
      if (job->answered) {
        posted.push_back(job);
        continue;
      }
      // Run's caller sleeps until bDone, so a job dropped without it would leave that caller
      // waiting forever.
      RefuseJob(*job);
      job->bDone = true;
    }
    m_jobs.clear();
  }
  m_changed.notify_all();
  for (const auto& job : posted) {
    if (ParseJob(*job)) {
      RefuseJob(*job);
      AnswerJob(*job);
    }
  }
}

// The 400 is sent from here, so a caller that gets false must not answer the job again.
bool BridgePage::ParseJob(Job& job) {
  std::string error;
  if (ParseCallsBody(job.strBody, job.calls, job.bArray, error)) return true;
  job.answered(400, FormatErrorLine("null", error));
  return false;
}

void BridgePage::AnswerJob(Job& job) {
  job.answered(200, FormatCallsAnswer(job.answers, job.bArray));
}

void BridgePage::RefuseJob(Job& job) {
  for (const BridgeCall& call : job.calls) {
    job.answers.push_back(FormatErrorLine(call.bParsed ? call.request.strIdJson : "null",
                                          "the page is closed"));
  }
}

// Runs the queued jobs in order, unless one is running already: a call that waits inside the
// control dispatches the thread's messages, and the jobs that arrive meanwhile run after it.
void BridgePage::RunJobs(PageHost& host) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_bRunning) return;
  m_bRunning = true;
  // One pass empties the queue: if three jobs are posted before the first message is handled, that
  // message runs all three and the other two find nothing. The lock is let go while a job runs, so
  // other threads can queue more and PushEvent can take it.
  while (!m_jobs.empty()) {
    std::shared_ptr<Job> job = m_jobs.front();
    m_jobs.pop_front();
    lock.unlock();
    if (job->answered && !ParseJob(*job)) {
      lock.lock();
      continue;
    }
    for (const BridgeCall& call : job->calls) {
      // A call that did not parse still gets its line, which keeps the answers in step with the
      // calls.
      if (!call.bParsed) {
        job->answers.push_back(call.strErrorLine);
      } else if (call.request.kind == ScriptRequest::kHost) {
        if (call.request.strName == "destroy") {
          // Ends the control's window but not the page: later calls of the batch still go to the
          // host.
          host.DestroyWindow();
          job->answers.push_back("{\"id\":" + call.request.strIdJson +
                                 ",\"hr\":\"0x00000000\",\"value\":null}");
        } else {
          job->answers.push_back(FormatErrorLine(call.request.strIdJson, "unknown host command"));
        }
      } else {
        job->answers.push_back(ExecuteRequest(host.Dispatch(), call.request));
      }
    }
    if (job->answered) {
      AnswerJob(*job);
      lock.lock();
      continue;
    }
    lock.lock();
    job->bDone = true;
    m_changed.notify_all();
  }
  m_bRunning = false;
}

// Must not be called on the page's own thread, which would then wait for a job that it alone can
// run.
std::vector<std::string> BridgePage::Run(std::vector<BridgeCall> calls,
                                         const std::function<void()>& queued) {
  auto job = std::make_shared<Job>();
  job->calls = std::move(calls);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_bClosed || m_hwnd == nullptr) {
    RefuseJob(*job);
    return job->answers;
  }
  m_jobs.push_back(job);
  PostMessage(m_hwnd, WM_BRIDGE_WORK, 0, 0);
  if (queued) {
    lock.unlock();
    queued();
    lock.lock();
  }
  // If the job ended while queued ran, bDone is already set and this returns at once.
  m_changed.wait(lock, [&job] { return job->bDone; });
  return job->answers;
}

void BridgePage::Post(std::string body, Answered answered) {
  auto job = std::make_shared<Job>();
  job->strBody = std::move(body);
  job->answered = std::move(answered);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The check, the queueing and the message share one hold of the lock. So a job either stands
    // in the queue before ThreadMain's last sweep or finds m_hwnd null and is refused below.
    if (!m_bClosed && m_hwnd != nullptr) {
      m_jobs.push_back(job);
      PostMessage(m_hwnd, WM_BRIDGE_WORK, 0, 0);
      return;
    }
  }
  // Parsed even now, so a malformed body still gets its 400, and a good one gets 200 with an error
  // line per call.
  if (ParseJob(*job)) {
    RefuseJob(*job);
    AnswerJob(*job);
  }
}

void BridgePage::Close() {
  BeginClose();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void BridgePage::BeginClose() {
  std::unique_lock<std::mutex> lock(m_mutex);
  const bool bWasClosed = m_bClosed;
  m_bClosed = true;
  // Jobs queued earlier have their messages ahead of this one; later ones are refused because
  // m_bClosed is set. A repeated close posts nothing.
  if (!bWasClosed && m_hwnd != nullptr) PostMessage(m_hwnd, WM_BRIDGE_CLOSE, 0, 0);
  m_changed.notify_all();
  const std::function<void()> wake = StreamWakeLocked();
  lock.unlock();
  if (wake) wake();
}

unsigned BridgePage::BeginStream(std::function<void()> wake) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_bClosed) return 0;
  m_bStream = true;
  // 0 stands for a refused stream, so the count skips it when it wraps around.
  if (++m_nStream == 0) ++m_nStream;
  const unsigned stream = m_nStream;
  std::function<void()> before = std::move(m_streamWake);
  m_streamWake = std::move(wake);
  m_changed.notify_all();  // the stream before ends
  lock.unlock();
  if (before) before();
  return stream;
}

void BridgePage::EndStream(unsigned stream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A replaced stream may end late: after stream 2 has taken over, EndStream(1) must not mark the
  // page as without a stream.
  if (stream != m_nStream) return;
  m_bStream = false;
  m_streamWake = nullptr;
  m_lastStream = Clock::now();
}

bool BridgePage::TakeEvents(unsigned stream, uint64_t* last,
                            std::vector<std::pair<uint64_t, std::string>>& events,
                            std::chrono::milliseconds timeout) {
  events.clear();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, timeout, [this, stream, last] {
    return m_bClosed || stream != m_nStream || m_nLastEvent > *last;
  });
  // A replaced stream gets no events and its *last stays as it was; they are left to the newer
  // stream.
  if (stream != m_nStream) return false;
  // With events 3 to 8 kept and *last at 5, this gives 6, 7 and 8, and *last becomes 8.
  for (const auto& event : m_events) {
    if (event.first > *last) events.push_back(event);
  }
  // A number from before a restart of the count (or made up) gets everything kept.
  if (*last > m_nLastEvent) events.assign(m_events.begin(), m_events.end());
  *last = m_nLastEvent;
  // On close the events gathered above are still handed over, so the caller should send them
  // before it acts on false.
  return !m_bClosed;
}

bool BridgePage::IsIdle(Clock::time_point now, std::chrono::milliseconds idle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_bStream && now - m_lastStream >= idle;
}

void BridgePage::PushEvent(std::string line) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Event 513 pushes out event 1. Numbers are not reused, so a stream that fell behind gets what
  // is left, with a gap.
  if (m_events.size() == MAX_KEPT_EVENTS) m_events.pop_front();
  m_events.emplace_back(++m_nLastEvent, std::move(line));
  m_changed.notify_all();
  const std::function<void()> wake = StreamWakeLocked();
  lock.unlock();
  if (wake) wake();
}

}  // namespace qab
