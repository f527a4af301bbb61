// The demo's terminal screen: the To field with its suggestion list, the status lines and the
// answers of the last send, drawn with ncurses in the user's locale.
#include "demo/DemoScreen.h"

#include <curses.h>
#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "addressbook/Recipient.h"
#include "demo/DemoPage.h"
#include "demo/DemoStatus.h"
#include "demo/EventHook.h"
#include "demo/ToField.h"

namespace qab {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "the screen hands UTF-32 to ncurses");

const char* const kHelp =
    "Type a name or address. Up/Down pick, Tab take, ^X forget, Enter send, ^R reload, ^C quit";

// At most this many suggestions are listed for one item; the position line then says "more than".
const size_t kListLimit = 1000;
// The most ranked suggestions the control hands out at once.
const size_t kRankedLimit = 100;
// Below this many rows between the field and the answer rows, the open list takes the answer rows
// too (the answers show again when it closes).
const int kMinListRows = 3;
const char* const kPrompt = "To: ";

// Rows of the screen; the list takes the rows between the field and the two answer rows.
const int kHelpRow = 0, kStatusRow = 1, kInfoRow = 2, kFieldRow = 3, kListRow = 4;

// At most this many waiting keys are handled before the page is pumped again.
const int kKeyBatch = 256;

const wint_t kCtrlA = 1, kCtrlC = 3, kCtrlD = 4, kCtrlE = 5, kCtrlH = 8, kTab = 9, kLineFeed = 10,
             kCtrlK = 11, kReturn = 13, kCtrlR = 18, kCtrlU = 21, kCtrlW = 23, kCtrlX = 24,
             kEscape = 27, kDelete = 127;

// The signal that asked the screen to end, or 0. The handler only sets it; the loop ends at its
// next turn and leaves the terminal the ordinary way.
volatile std::sig_atomic_t g_endSignal = 0;

void OnEndSignal(int signal) { g_endSignal = signal; }

// Sets the character locale from the environment, so that keys and texts are read and drawn in
// the user's encoding, and puts the previous one back. Only the character class category changes:
// number formats elsewhere in the process stay as they are.
class CharacterLocale {
 public:
  CharacterLocale() {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    m_strPrevious = previous != nullptr ? previous : "C";
    std::setlocale(LC_CTYPE, "");
  }
  ~CharacterLocale() { std::setlocale(LC_CTYPE, m_strPrevious.c_str()); }
  CharacterLocale(const CharacterLocale&) = delete;
  CharacterLocale& operator=(const CharacterLocale&) = delete;

 private:
  std::string m_strPrevious;
};

// Installs the end-signal handler for SIGINT, SIGTERM and SIGHUP and keeps the dispositions of
// SIGTSTP and SIGWINCH (which ncurses takes over); all five are put back on destruction. Installed
// before ncurses starts, so that ncurses keeps its hands off the three end signals.
class SignalHolder {
 public:
  SignalHolder() {
    g_endSignal = 0;
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < kCount; ++k) {
      if (k < kOwn) {
        m_saved[k] = sigaction(kSignals[k], &action, &m_previous[k]) == 0;
      } else {
        m_saved[k] = sigaction(kSignals[k], nullptr, &m_previous[k]) == 0;
      }
    }
  }
  ~SignalHolder() {
    for (size_t k = 0; k < kCount; ++k) {
      if (m_saved[k]) sigaction(kSignals[k], &m_previous[k], nullptr);
    }
  }
  SignalHolder(const SignalHolder&) = delete;
  SignalHolder& operator=(const SignalHolder&) = delete;

 private:
  static constexpr size_t kCount = 5, kOwn = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH};
  struct sigaction m_previous[kCount];
  bool m_saved[kCount] = {};
};

// The ncurses screen on standard input and output: raw keys (Ctrl-C arrives as a key), keypad
// codes, a short Escape delay. endwin and delscreen on destruction restore the terminal.
class CursesScreen {
 public:
  CursesScreen() {
    m_screen = newterm(nullptr, stdout, stdin);
    if (m_screen == nullptr) return;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(1);
  }
  ~CursesScreen() {
    if (m_screen == nullptr) return;
    endwin();
    delscreen(m_screen);
  }
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;
  bool IsOpen() const { return m_screen != nullptr; }

 private:
  SCREEN* m_screen = nullptr;
};

// Characters the terminal would act on (C0 and C1 controls) are drawn as "?".
wchar_t Drawable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return L'?';
  return static_cast<wchar_t>(c);
}

int CellWidth(wchar_t c) {
  const int width = wcwidth(c);
  return width < 0 ? 1 : width;
}

// Draws UTF-8 text on row from column col, clipped to the window's width.
void DrawText(int row, int col, const std::string& text, attr_t attributes = A_NORMAL) {
  if (row < 0 || row >= LINES) return;
  // The bottom right cell is left alone: writing there would scroll some terminals.
  const int right = row == LINES - 1 ? COLS - 1 : COLS;
  move(row, col);
  std::wstring visible;
  for (char32_t c : CharsFromUtf8(text)) {
    const wchar_t w = Drawable(c);
    const int width = CellWidth(w);
    if (col + width > right) break;
    visible += wcwidth(w) < 0 ? L'?' : w;
    col += width;
  }
  attron(attributes);
  addnwstr(visible.c_str(), static_cast<int>(visible.size()));
  attroff(attributes);
}

class Screen {
 public:
  Screen(DemoPage& page, int keyWaitMs) : m_page(page), m_nKeyWaitMs(keyWaitMs) {}

  // The loop: wait for a key (at most keyWaitMs), handle it, pump the page, redraw.
  int Run() {
    switch (m_page.LoadState()) {
      case DemoLoad::kReady: m_strStatus = "address book ready"; break;
      case DemoLoad::kFailed: m_strStatus = "the address book did not load"; break;
      case DemoLoad::kLoading: m_strStatus = "waiting for the address book"; break;
    }
    EventHook hook(m_page, [this](const std::string& name, const std::string& text, double value) {
      m_strStatus = EventStatus(name, text, value);
      m_bEventSeen = true;
      if (name == "OnAddressBookCacheReady") m_bRefetch = true;
    });
    m_strInfo = Info();
    Draw();
    while (!m_bQuit && g_endSignal == 0) {
      // Keys that are already waiting (a paste, fast typing) are handled together before the
      // page is pumped and the screen drawn; the list is fetched again only when needed.
      timeout(m_nKeyWaitMs);
      for (int k = 0; k < kKeyBatch && !m_bQuit; ++k) {
        wint_t key = 0;
        const int kind = get_wch(&key);
        if (kind == OK) {
          HandleChar(key);
        } else if (kind == KEY_CODE_YES) {
          HandleKey(static_cast<int>(key));
        } else {
          break;
        }
        timeout(0);
      }
      if (m_bQuit) break;
      m_page.Pump();
      if (m_bEventSeen) {
        m_bEventSeen = false;
        m_strInfo = Info();
        m_bDirty = true;
      }
      if (m_bRefetch) Refetch();
      if (m_bDirty) Draw();
    }
    return g_endSignal != 0 ? 128 + g_endSignal : 0;
  }

 private:
  // The rows the open list may take.
  int ListRows() const {
    const int rows = LINES - 2 - kListRow;
    if (rows >= kMinListRows) return rows;
    const int all = LINES - kListRow;
    return all > 0 ? all : 0;
  }

  // The suggestions for the item under the cursor, in the order they are listed; at most
  // kListLimit + 1, so that the list knows when there are more than it shows.
  std::vector<std::string> SuggestionsFor(const std::string& item) {
    if (m_page.IsRanked()) return m_page.Ranked(item, kRankedLimit);
    return m_page.Suggestions(item, kListLimit + 1);
  }

  // What the field gets when the user takes entry: the control's answer, else the same rule here.
  std::string RecipientFor(const std::string& entry) {
    const std::string recipient = m_page.Recipient(entry);
    return recipient.empty() ? RecipientOf(entry) : recipient;
  }

  // The chosen ranked suggestion is no longer suggested from use.
  void ForgetChosen() {
    if (!m_page.IsRanked() || !ListShown()) return;
    m_page.Forget(m_suggestions[m_nSelected]);
    m_bRefetch = true;
    m_bDirty = true;
  }

  // The info row: the last request's status text and time, and the feed's stamps.
  std::string Info() {
    return InfoLine(m_page.ResponseType(), m_page.ResponseTime(), m_page.FeedLastModified(),
                    m_page.FeedRequestTime());
  }

  // Whether the list is open with something to choose, once it matches the field's last item.
  bool ListShown() {
    if (m_bRefetch) Refetch();
    return m_bListOpen && !m_suggestions.empty();
  }

  // Asks for the suggestions of the item under the cursor; none for an empty item or when no
  // row is left for the list.
  void Refetch() {
    m_bRefetch = false;
    m_strListItem = ItemText(m_field);
    m_suggestions.clear();
    m_bMore = false;
    if (!m_strListItem.empty() && ListRows() > 0) {
      m_suggestions = SuggestionsFor(m_strListItem);
      if (m_suggestions.size() > kListLimit) {
        m_suggestions.resize(kListLimit);
        m_bMore = true;
      }
    }
    if (m_nSelected >= m_suggestions.size()) m_nSelected = 0;
    m_bDirty = true;
  }

  // After the text changed: the list opens again for the new last item, its first row chosen.
  void Edited() {
    m_bListOpen = true;
    m_nSelected = 0;
    m_nTop = 0;
    m_bRefetch = true;
    m_bDirty = true;
  }

  // After the cursor moved: the list follows when it now stands in another item.
  void Moved() {
    if (ItemText(m_field) != m_strListItem) Edited();
    m_bDirty = true;
  }

  // The chosen suggestion's recipient replaces the item; the list closes until the next edit.
  void Take() {
    TakeSuggestion(m_field, RecipientFor(m_suggestions[m_nSelected]));
    Edited();
    m_bListOpen = false;
  }

  void Send() {
    const std::string list = SentList(m_field.text);
    m_strFlags = m_page.Flags(list);
    m_strProcessed = m_page.Processed(list);
    m_strRefusal = m_page.Refusal();
    m_page.NoteSent(list);
    m_bSent = true;
    m_bDirty = true;
  }

  // Moves the choice by delta rows, within the list.
  void Choose(long delta) {
    if (!ListShown()) return;
    const long last = static_cast<long>(m_suggestions.size()) - 1;
    long chosen = static_cast<long>(m_nSelected) + delta;
    if (chosen > last) chosen = last;
    if (chosen < 0) chosen = 0;
    m_nSelected = static_cast<size_t>(chosen);
  }

  void HandleChar(wint_t c) {
    switch (c) {
      case kCtrlC:
      case kCtrlD:
        m_bQuit = true;
        return;
      case kEscape:
        if (ListShown()) {
          m_bListOpen = false;
          m_bDirty = true;
        } else {
          m_bQuit = true;
        }
        return;
      case kTab:
        if (ListShown()) Take();
        return;
      case kLineFeed:
      case kReturn:
        if (ListShown()) {
          Take();
        } else {
          Send();
        }
        return;
      case kCtrlX:
        ForgetChosen();
        return;
      case kCtrlR:
        m_page.Reload();
        m_strStatus = "reloading the address book";
        m_bDirty = true;
        return;
      case kCtrlH:
      case kDelete:
        if (DeleteBack(m_field)) Edited();
        return;
      case kCtrlU:
        if (KillToStart(m_field)) Edited();
        return;
      case kCtrlK:
        if (KillToEnd(m_field)) Edited();
        return;
      case kCtrlW:
        if (KillWordBack(m_field)) Edited();
        return;
      case kCtrlA:
        if (MoveHome(m_field)) Moved();
        return;
      case kCtrlE:
        if (MoveEnd(m_field)) Moved();
        return;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return;
    const std::string text = Utf8FromChar(static_cast<char32_t>(c));
    if (text.empty()) return;
    InsertText(m_field, text);
    Edited();
  }

  void HandleKey(int key) {
    switch (key) {
      case KEY_UP:
        Choose(-1);
        break;
      case KEY_DOWN:
        if (!ListShown()) {
          m_bListOpen = true;
          m_nSelected = 0;
          m_nTop = 0;
        } else {
          Choose(1);
        }
        break;
      case KEY_PPAGE:
        Choose(-VisibleRows());
        break;
      case KEY_NPAGE:
        Choose(VisibleRows());
        break;
      case KEY_ENTER:
        HandleChar(kReturn);
        break;
      case KEY_BACKSPACE:
        if (DeleteBack(m_field)) Edited();
        break;
      case KEY_DC:
        if (DeleteForward(m_field)) Edited();
        break;
      case KEY_SDC:  // Shift+Delete, as on the compose page
        ForgetChosen();
        return;
      case KEY_LEFT:
        if (MoveLeft(m_field)) Moved();
        break;
      case KEY_RIGHT:
        if (MoveRight(m_field)) Moved();
        break;
      case KEY_HOME:
        if (MoveHome(m_field)) Moved();
        break;
      case KEY_END:
        if (MoveEnd(m_field)) Moved();
        break;
      case KEY_RESIZE:
        // ncurses has already taken the new size; the list may hold more or fewer rows now.
        m_bRefetch = true;
        break;
      default:
        return;
    }
    m_bDirty = true;
  }

  // The field row scrolls sideways so that the cursor stays in sight; returns the cursor's column.
  int DrawField() {
    const int left = static_cast<int>(std::string(kPrompt).size());
    DrawText(kFieldRow, 0, kPrompt, A_BOLD);
    const std::u32string chars = CharsFromUtf8(m_field.text);
    const size_t cursor = CharsFromUtf8(m_field.text.substr(0, m_field.cursor)).size();
    // One cell stays free for the cursor after the last character.
    const int room = COLS - left - 1;
    size_t first = 0;
    int width = 0;
    for (size_t k = 0; k < cursor; ++k) width += CellWidth(Drawable(chars[k]));
    while (first < cursor && width > room) width -= CellWidth(Drawable(chars[first++]));
    std::string visible;
    for (size_t k = first; k < chars.size(); ++k) visible += Utf8FromChar(chars[k]);
    DrawText(kFieldRow, left, visible);
    return left + width;
  }

  // The suggestion rows the list shows at once: all of them when they fit, else one row less than
  // the list has, for the position line.
  long VisibleRows() const {
    const long rows = ListRows();
    if (static_cast<long>(m_suggestions.size()) <= rows) return rows;
    return rows > 1 ? rows - 1 : 1;
  }

  // The visible part of the list, scrolled so that the choice is in it, and when not all of it
  // fits, a line with where the visible part stands ("35-68 of 131"). Returns the row after it.
  int DrawList() {
    const size_t total = m_suggestions.size();
    const size_t rows = static_cast<size_t>(ListRows());
    const size_t visible = static_cast<size_t>(VisibleRows());
    if (m_nSelected < m_nTop) m_nTop = m_nSelected;
    if (m_nSelected >= m_nTop + visible) m_nTop = m_nSelected - visible + 1;
    if (m_nTop + visible > total) m_nTop = total > visible ? total - visible : 0;
    int row = kListRow;
    for (size_t k = m_nTop; k < total && k < m_nTop + visible; ++k, ++row) {
      const bool chosen = k == m_nSelected;
      DrawText(row, 0, (chosen ? "> " : "  ") + m_suggestions[k], chosen ? A_REVERSE : A_NORMAL);
    }
    if (total > rows || m_bMore) {
      if (visible < rows) {
        DrawText(row++, 0,
                 "  " + std::to_string(m_nTop + 1) + "-" +
                     std::to_string(std::min(m_nTop + visible, total)) + " of " +
                     (m_bMore ? "more than " : "") + std::to_string(total),
                 A_DIM);
      }
    }
    return row;
  }

  // An answer row: the label and the answer, the reason when the control refused the list, or
  // the label alone when it answered nothing.
  std::string AnswerRow(const char* label, const std::string& answer) const {
    if (!m_strRefusal.empty()) return std::string(label) + " none: " + m_strRefusal;
    return answer.empty() ? label : std::string(label) + " " + answer;
  }

  void Draw() {
    m_bDirty = false;
    erase();
    DrawText(kHelpRow, 0, kHelp);
    DrawText(kStatusRow, 0, m_strStatus, A_BOLD);
    DrawText(kInfoRow, 0, m_strInfo);
    int listEnd = kListRow;  // the row after the list
    if (ListShown()) listEnd = DrawList();
    if (m_bSent && LINES - 2 > kFieldRow && listEnd <= LINES - 2) {
      DrawText(LINES - 2, 0, AnswerRow("flags:", m_strFlags));
      DrawText(LINES - 1, 0, AnswerRow("processed:", m_strProcessed));
    }
    int cursorCol = kFieldRow < LINES ? DrawField() : 0;
    if (cursorCol >= COLS) cursorCol = COLS - 1;
    move(kFieldRow < LINES ? kFieldRow : 0, cursorCol);
    refresh();
  }

  DemoPage& m_page;
  const int m_nKeyWaitMs;
  ToField m_field;
  std::vector<std::string> m_suggestions;
  std::string m_strListItem;  // the item m_suggestions are for
  bool m_bMore = false;       // more suggestions than kListLimit
  size_t m_nSelected = 0;
  size_t m_nTop = 0;  // the first suggestion shown
  bool m_bListOpen = false;
  bool m_bQuit = false;
  bool m_bDirty = true;
  bool m_bEventSeen = false;
  bool m_bRefetch = false;
  bool m_bSent = false;
  std::string m_strStatus, m_strInfo, m_strFlags, m_strProcessed, m_strRefusal;
};

int RunScreen(DemoPage& page, const DemoOptions& options) {
  CharacterLocale locale;
  SignalHolder signals;
  CursesScreen curses;
  if (!curses.IsOpen()) {
    const char* term = std::getenv("TERM");
    std::fprintf(options.err, "qaddbook demo: cannot set up the terminal (TERM=%s)\n",
                 PrintableText(term != nullptr ? term : "").c_str());
    return 1;
  }
  Screen screen(page, options.keyWaitMs);
  return screen.Run();
}

}  // namespace

bool TerminalCanDrawScreen() {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return true;
  char capability[] = "cup";
  const char* cup = tigetstr(capability);
  const bool bCan = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return bCan;
}

int RunDemoScreen(DemoPage& page, const DemoOptions& options) {
  // The holders inside RunScreen restore the terminal while the failure unwinds, so the message
  // lands on the normal screen.
  try {
    return RunScreen(page, options);
  } catch (const std::exception& e) {
    std::fprintf(options.err, "qaddbook demo: the screen failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(options.err, "qaddbook demo: the screen failed\n");
  }
  return 1;
}

}  // namespace qab
