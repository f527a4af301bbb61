// One page of the bridge: a thread with its message loop that owns the page's control (created
// as the page host creates it), the calls handed over to it, and the events it fired that the
// page's event stream has not taken yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/BridgeRules.h"
#include "platform/Com.h"
#include "platform/Window.h"

namespace qab {

class BridgePage {
 public:
  using Clock = std::chrono::steady_clock;

  // Events kept for the page's stream, numbered from 1: a stream that reconnects names the last
  // one it got (Last-Event-ID) and gets those after it. The oldest go first.
  static constexpr size_t MAX_KEPT_EVENTS = 512;

  // bApproved: the control approves pageUrl (the bridge counts such pages apart).
  BridgePage(std::string token, std::string origin, std::string pageUrl, bool bApproved = true);
  ~BridgePage();  // Close()
  BridgePage(const BridgePage&) = delete;
  BridgePage& operator=(const BridgePage&) = delete;

  // Starts the page's thread, which creates the control with a site answering the page's
  // address, loads params and activates it; waits for that. hrLoad is the Load's result. False,
  // with error, when the control could not be created or activated (the thread has ended then).
  bool Open(const std::vector<std::pair<std::string, std::string>>& params, HRESULT& hrLoad,
            std::string& error);
  // Runs the calls on the page's thread, in order and after every earlier batch, and gives their
  // answer lines. Calls that arrive after Close are answered with error lines. queued, when
  // given, is called once the calls stand in the page's queue, before the wait for their answers.
  std::vector<std::string> Run(std::vector<BridgeCall> calls,
                               const std::function<void()>& queued = nullptr);
  // Run's work without the wait: body is parsed as a calls request (ParseCallsBody) on the page's
  // thread, its calls run there in order and after every earlier batch, and answered gets the
  // answer (status 200 and FormatCallsAnswer's text, or 400 and an error line for a body that is
  // no calls request) on the page's thread, or on the calling thread once the page is closed.
  // answered is called exactly once, also when the page closes before the calls run.
  using Answered = std::function<void(int status, std::string answer)>;
  void Post(std::string body, Answered answered);
  // Destroys the control's window as a page unload does, releases the control and ends the
  // thread, waiting for all of it. Wakes the event stream. Idempotent; never on the page thread.
  void Close();
  // The first half of Close: the page is told to close, without waiting for it. Any thread.
  void BeginClose();

  const std::string& Token() const { return m_strToken; }
  const std::string& Origin() const { return m_strOrigin; }
  bool Approved() const { return m_bApproved; }

  // The event stream: one at a time; a new one (a page that reconnects before the server saw its
  // old connection go) replaces the one before. BeginStream gives the stream's number, 0 after
  // Close. wake is called (on any thread, without a lock of the page held) whenever the stream
  // has something new: an event, its replacement, the page's close.
  unsigned BeginStream(std::function<void()> wake = nullptr);
  void EndStream(unsigned stream);
  // The kept events numbered after *last, waiting up to timeout for one; *last becomes the
  // number of the last one given. False once the page is closed or another stream has replaced
  // this one.
  bool TakeEvents(unsigned stream, uint64_t* last,
                  std::vector<std::pair<uint64_t, std::string>>& events,
                  std::chrono::milliseconds timeout);
  // True when no stream is open and none has been for idle (counted from the page's creation or
  // its last stream's end).
  bool IsIdle(Clock::time_point now, std::chrono::milliseconds idle) const;

 private:
  struct Job {
    std::vector<BridgeCall> calls;
    std::vector<std::string> answers;
    bool bDone = false;
    // Post's: the body, parsed on the page's thread, and where its answer goes.
    std::string strBody;
    bool bArray = false;
    Answered answered;
  };
  class LoopWindow;

  void ThreadMain(std::vector<std::pair<std::string, std::string>> params);
  void RunJobs(class PageHost& host);
  // A posted job's body parsed into its calls; false, with the job answered (400), for a body
  // that is no calls request.
  static bool ParseJob(Job& job);
  // A posted job answered with its answer lines. No lock held.
  static void AnswerJob(Job& job);
  // A job that comes after the page's close, each call answered with an error line.
  static void RefuseJob(Job& job);
  void PushEvent(std::string line);
  // The newest stream's wake, to call once the lock is let go.
  std::function<void()> StreamWakeLocked() const { return m_streamWake; }

  const std::string m_strToken;
  const std::string m_strOrigin;
  const std::string m_strPageUrl;
  const bool m_bApproved;
  std::thread m_thread;

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  bool m_bOpened = false;  // the thread finished Open (successfully or not)
  bool m_bOpenOk = false;
  HRESULT m_hrLoad = S_OK;
  std::string m_strOpenError;
  HWND m_hwnd = nullptr;
  bool m_bClosed = false;
  bool m_bQuit = false;  // the loop ends at its next turn
  std::deque<std::shared_ptr<Job>> m_jobs;
  bool m_bRunning = false;  // a job runs on the page thread (nested loops leave the queue alone)
  std::deque<std::pair<uint64_t, std::string>> m_events;  // number, event line
  uint64_t m_nLastEvent = 0;
  bool m_bStream = false;
  unsigned m_nStream = 0;  // the number of the newest stream
  std::function<void()> m_streamWake;  // the newest stream's
  Clock::time_point m_lastStream;
};

}  // namespace qab
