// The compose page over the address book control that the local bridge hosts.
(function () {
  "use strict";

  const config = JSON.parse(document.getElementById("qab-config").textContent);
  const MAX_SUGGESTIONS = 8;
  const FIELDS = ["to", "cc", "bcc"];
  const status = document.getElementById("status");
  let qab = null;
  let lists = [];

  function setStatus(text) { status.textContent = text; }

  // The item being typed: from after the last comma or semicolon before the caret to the caret,
  // leading blanks left out.
  function currentItem(input) {
    return itemAt(input.value,
                  input.selectionStart === null ? input.value.length : input.selectionStart);
  }
  function itemAt(value, caret) {
    const before = value.slice(0, caret);
    const start = Math.max(before.lastIndexOf(","), before.lastIndexOf(";")) + 1;
    const lead = before.slice(start).match(/^\s*/)[0].length;
    return {start: start + lead, end: caret, text: before.slice(start + lead)};
  }

  // The list the fields show: ranked (any word's start, accents and case aside, the recipients
  // sent to most first) unless the page's setting asks for the plain prefix list.
  const PREFIX_ONLY_KEY = "qaddbook.prefixOnly";
  const prefixBox = document.getElementById("prefix-only");
  function prefixOnly() { return prefixBox.checked; }
  function showMode() { document.body.dataset.listMode = prefixOnly() ? "prefix" : "ranked"; }
  prefixBox.checked = new URLSearchParams(location.search).get("prefixOnly") === "1" ||
      localStorage.getItem(PREFIX_ONLY_KEY) === "1";
  prefixBox.addEventListener("change", () => {
    localStorage.setItem(PREFIX_ONLY_KEY, prefixBox.checked ? "1" : "0");
    showMode();
  });
  showMode();

  // A character as the ranked search compares it: letters without their accents and in small
  // form ("É" to "e", "ß" to "ss"), digits as they are, anything else "" (it separates words).
  const SPECIAL = {"ß": "ss", "æ": "ae", "Æ": "ae", "ø": "o", "Ø": "o", "œ": "oe", "Œ": "oe",
                   "ð": "d", "Ð": "d", "þ": "th", "Þ": "th", "ł": "l", "Ł": "l", "đ": "d",
                   "Đ": "d", "ı": "i", "ƒ": "f", "µ": "m"};
  const foldedChars = new Map();  // each character's form, once worked out
  function foldChar(c) {
    let f = foldedChars.get(c);
    if (f === undefined) {
      f = foldCharOnce(c);
      if (foldedChars.size < 4096) foldedChars.set(c, f);
    }
    return f;
  }
  function foldCharOnce(c) {
    if (SPECIAL[c]) return SPECIAL[c];
    const base = c.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
    if (/^[a-z0-9]+$/.test(base)) return base;
    return /[\p{L}\p{N}]/u.test(c) ? c.toLowerCase() : "";
  }
  function foldedWords(text) {
    const words = [];
    let word = "";
    for (const c of text) {
      const f = foldChar(c);
      if (f === "") {
        if (word) words.push(word);
        word = "";
      } else {
        word += f;
      }
    }
    if (word) words.push(word);
    return words;
  }

  // Appends text to li with the parts that match in bold: in the ranked list the start of every
  // word that a query word begins, in the prefix list the typed prefix.
  function appendMarked(li, text, query) {
    const mark = (part) => {
      const b = document.createElement("span");
      b.className = "match";
      b.textContent = part;
      return b;
    };
    if (prefixOnly()) {
      const at = text.toLowerCase().indexOf(query.toLowerCase());
      if (at < 0) {
        li.append(text);
        return;
      }
      li.append(text.slice(0, at), mark(text.slice(at, at + query.length)),
                text.slice(at + query.length));
      return;
    }
    const wanted = foldedWords(query);
    const chars = Array.from(text);
    const bold = new Array(chars.length).fill(false);
    for (let i = 0; i < chars.length;) {
      if (foldChar(chars[i]) === "") {
        ++i;
        continue;
      }
      let j = i, folded = "";
      const ends = [];  // folded length after each character of the word
      while (j < chars.length && foldChar(chars[j]) !== "") {
        folded += foldChar(chars[j]);
        ends.push(folded.length);
        ++j;
      }
      let longest = 0;
      for (const w of wanted) {
        if (folded.startsWith(w)) longest = Math.max(longest, w.length);
      }
      for (let k = 0; k < ends.length && longest > 0; ++k) {
        bold[i + k] = true;
        if (ends[k] >= longest) break;
      }
      i = j;
    }
    let run = "", runBold = false;
    const flush = () => {
      if (run) li.append(runBold ? mark(run) : run);
      run = "";
    };
    chars.forEach((c, i) => {
      if (bold[i] !== runBold) {
        flush();
        runBold = bold[i];
      }
      run += c;
    });
    flush();
  }

  class SuggestionList {
    constructor(input) {
      this.input = input;
      this.list = document.getElementById(input.id + "-list");
      this.items = [];
      this.active = -1;
      this.scrolled = false;  // the list was scrolled since it was last shown
      this.itemNodes = [];  // the list's items, kept from one keystroke to the next
      this.forgetButtons = [];  // their forget buttons
      this.asked = 0;  // answers to older questions are dropped
      this.taking = null;  // a take waiting for its recipient
      this.early = null;  // the question asked before the field changed, for its input event
      input.addEventListener("beforeinput", (e) => this.askEarly(e));
      input.addEventListener("keydown", (e) => this.askOnKey(e));
      input.addEventListener("input", () => {
        delete this.input.dataset.taken;
        this.update(true);
      });
      input.addEventListener("keydown", (e) => this.key(e));
      input.addEventListener("blur", () => this.close());
      this.list.addEventListener("scroll", () => { this.scrolled = true; }, {passive: true});
      this.list.addEventListener("mousedown", (e) => {
        const li = e.target.closest("li");
        if (!li) return;
        e.preventDefault();  // the field keeps the focus
        if (e.target.closest(".forget")) {
          this.forget(Number(li.dataset.index));
        } else {
          this.take(Number(li.dataset.index));
        }
      });
    }
    // The suggestions for text in the list's mode; [] when the control fails.
    async ask(text) {
      try {
        return prefixOnly() ? await qab.suggestions(text, MAX_SUGGESTIONS)
                            : (await qab.Suggest(text, MAX_SUGGESTIONS)) || [];
      } catch (e) {
        return [];
      }
    }
    // A typed character's suggestions are asked for as soon as its key goes down, and again
    // when the browser tells what the key puts in the field if that differs; the input event
    // that follows takes the answer when the item it finds is the one asked for, and asks again
    // otherwise.
    askOnKey(e) {
      // A key that types one character, as far as the key event tells; an input method's keys,
      // shortcuts and keys that type nothing are left to the input events.
      if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey || typeof e.key !== "string" ||
          Array.from(e.key).length !== 1) {
        this.early = null;
        return;
      }
      this.askAhead(e.key);
    }
    askEarly(e) {
      if (e.inputType !== "insertText" || e.isComposing || typeof e.data !== "string" ||
          e.data === "") {
        this.early = null;
        return;
      }
      this.askAhead(e.data);
    }
    // Asks for the item the field will have once data replaces its selection, unless that was
    // asked for already.
    askAhead(data) {
      const input = this.input;
      if (!qab || this.taking || input.selectionStart === null || input.selectionEnd === null) {
        this.early = null;
        return;
      }
      const value = input.value.slice(0, input.selectionStart) + data +
                    input.value.slice(input.selectionEnd);
      const item = itemAt(value, input.selectionStart + data.length);
      if (item.text === "") {
        this.early = null;
        return;
      }
      const early = this.early;
      if (early !== null && early.text === item.text && early.prefixOnly === prefixOnly()) return;
      this.early = {text: item.text, prefixOnly: prefixOnly(), found: this.ask(item.text)};
    }
    async update(fromInput) {
      const early = fromInput ? this.early : null;
      this.early = null;
      const item = currentItem(this.input);
      const asked = ++this.asked;
      if (!qab || item.text === "" || this.taking) {
        this.close();
        this.list.dataset.prefix = item.text;
        return;
      }
      const found = early !== null && early.text === item.text && early.prefixOnly === prefixOnly()
                        ? await early.found
                        : await this.ask(item.text);
      if (asked !== this.asked) return;
      this.show(found, item.text);
    }
    // Shows the suggestions in the list's own items, made once and kept: each keystroke only
    // changes their text, and nothing here asks the browser for a layout, so that the frame that
    // follows does the work once.
    show(items, prefix) {
      this.items = items;
      this.list.dataset.prefix = prefix;  // what the list shows the suggestions for
      this.active = items.length ? 0 : -1;
      const withForget = !prefixOnly();
      const shown = [];  // the items, in order
      items.forEach((text, i) => {
        const li = this.item(i);
        li.setAttribute("aria-selected", String(i === this.active));
        const forget = this.forgetButtons[i];
        if (withForget && li.firstChild === forget) {
          // The button stays; only the text after it changes.
          while (forget.nextSibling) forget.nextSibling.remove();
        } else {
          li.replaceChildren();
          if (withForget) li.append(forget);
        }
        appendMarked(li, text, prefix);
        shown.push(li);
      });
      const children = this.list.children;
      if (children.length !== shown.length || shown.some((li, i) => children[i] !== li)) {
        this.list.replaceChildren(...shown);
      }
      this.list.hidden = items.length === 0;
      this.input.setAttribute("aria-expanded", String(items.length > 0));
      // The first, the active one, in view; the position is set only when the list was scrolled,
      // as setting it makes the browser lay the page out at once.
      if (this.scrolled && items.length) {
        this.scrolled = false;
        this.list.scrollTop = 0;
      }
    }
    // The list's item i, with its forget button: the suggestion no longer comes from use (the
    // key: Shift+Delete).
    item(i) {
      while (this.itemNodes.length <= i) {
        const li = document.createElement("li");
        li.setAttribute("role", "option");
        li.dataset.index = String(this.itemNodes.length);
        const forget = document.createElement("button");
        forget.type = "button";
        forget.className = "forget";
        forget.tabIndex = -1;
        forget.title = "Forget this suggestion (Shift+Delete)";
        forget.setAttribute("aria-label", "Forget this suggestion");
        this.itemNodes.push(li);
        this.forgetButtons.push(forget);
      }
      return this.itemNodes[i];
    }
    mark() {
      Array.from(this.list.children).forEach((li, i) => {
        li.setAttribute("aria-selected", String(i === this.active));
        if (i === this.active) li.scrollIntoView({block: "nearest"});
      });
    }
    close() {
      this.items = [];
      this.active = -1;
      this.list.hidden = true;
      this.list.textContent = "";
      this.input.setAttribute("aria-expanded", "false");
    }
    key(e) {
      if (this.list.hidden || this.items.length === 0) return;
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        const step = e.key === "ArrowDown" ? 1 : -1;
        this.active = (this.active + step + this.items.length) % this.items.length;
        this.mark();
        e.preventDefault();
      } else if ((e.key === "Enter" || e.key === "Tab") && this.active >= 0) {
        this.take(this.active);
        e.preventDefault();
      } else if (e.key === "Delete" && e.shiftKey && this.active >= 0 && !prefixOnly()) {
        this.forget(this.active);
        e.preventDefault();
      } else if (e.key === "Escape") {
        this.close();
        e.preventDefault();
      }
    }
    // Drops the suggestion's use (and a collected address) and asks again.
    async forget(index) {
      const text = this.items[index];
      if (text === undefined || !qab) return;
      try {
        await qab.Forget(text);
      } catch (e) {
        return;
      }
      this.update();
    }
    // Puts the recipient the suggestion stands for in place of the item being typed, followed by
    // a comma; a send right after it leaves that comma out. The recipient is asked for when the
    // suggestion is taken; what is typed meanwhile follows the inserted recipient.
    take(index) {
      const entry = this.items[index];
      if (entry === undefined) return;
      const item = currentItem(this.input);
      const value = this.input.value;
      this.asked++;
      this.close();
      this.taking = (async () => {
        let text = entry;
        try {
          const recipient = await qab.RecipientOf(entry);
          if (typeof recipient === "string" && recipient) text = recipient;
        } catch (e) {
          text = entry;
        }
        this.taking = null;
        this.insert(text, item, value);
      })();
    }
    insert(text, item, value) {
      const now = this.input.value;
      const head = value.slice(0, item.end), tail = value.slice(item.end);
      // Keys typed while the recipient was asked for went in at the caret.
      if (now.length < value.length || !now.startsWith(head) || !now.endsWith(tail)) return;
      const typed = now.slice(head.length, now.length - tail.length);
      let end = item.end;
      while (end < value.length && value[end] !== "," && value[end] !== ";") ++end;
      const rest = value.slice(end).replace(/^[,;]\s*/, "");
      const put = value.slice(0, item.start) + text + ", " + typed;
      this.input.value = put + rest;
      this.input.setSelectionRange(put.length, put.length);
      if (rest === "" && typed === "") this.input.dataset.taken = "1";
      if (typed !== "") this.update();
    }
  }

  const progressBox = document.getElementById("progress-box");
  const progress = document.getElementById("progress");
  const progressText = document.getElementById("progress-text");
  function showProgress(percent) {
    const value = Math.max(0, Math.min(100, percent));
    progressBox.hidden = false;
    progress.value = value;
    progressText.textContent = Math.round(value) + "%";
    // The values shown, in order, for anyone who checks how the load went.
    const history = progress.dataset.history ? progress.dataset.history.split(",") : [];
    history.push(String(value));
    progress.dataset.history = history.join(",");
  }

  function listen() {
    qab.addEventListener("OnAutoCompleteControlReady", () => setStatus("Control ready"));
    qab.addEventListener("OnSlowStart", () => {
      setStatus("Your address book is taking a while…");
      showProgress(0);
    });
    qab.addEventListener("OnSlowStartProgress", (e) => showProgress(e.detail.percentComplete));
    qab.addEventListener("OnAddressBookCacheReady", async () => {
      if (!progressBox.hidden) showProgress(100);
      let ms = -1;
      try {
        ms = await qab.ResponseTime;
      } catch (e) {
        ms = -1;
      }
      setStatus("Address book ready" + (ms >= 0 ? " (" + ms + " ms)" : ""));
      document.body.dataset.addressBook = "ready";
    });
    qab.addEventListener("OnAddressBookRequestFailed", (e) => {
      setStatus("The address book could not be loaded: " + e.detail.reason);
    });
    qab.addEventListener("OnAddressBookCacheError", (e) => {
      setStatus("The address book cache failed: " + e.detail.reason);
    });
  }

  async function askConsent() {
    const box = document.getElementById("consent");
    box.hidden = false;
    document.getElementById("consent-yes").addEventListener("click", async () => {
      box.hidden = true;
      setStatus("Loading your address book…");
      await qab.put("UseAutoComplete", 1);
      await qab.ReloadCache(0);
    }, {once: true});
    document.getElementById("consent-no").addEventListener("click", () => {
      box.hidden = true;
      setStatus("Address suggestions are off");
    }, {once: true});
  }

  async function send(e) {
    e.preventDefault();
    if (!qab) return;
    // A take still waiting for its recipient ends first.
    await Promise.all(lists.map((list) => list.taking));
    const rows = document.getElementById("sent-rows");
    rows.textContent = "";
    for (const name of FIELDS) {
      const input = document.getElementById(name);
      let typed = input.value;
      // The comma a take put at the end is no item of the list.
      if (input.dataset.taken === "1") typed = typed.replace(/[,;]\s*$/, "");
      if (typed.trim() === "") continue;
      let flags = "", processed = "";
      try {
        flags = (await qab.GetInAddressBookFlags(typed)) || "";
        processed = (await qab.PreprocessEmailList(typed)) || "";
      } catch (err) {
        flags = processed = "(" + err.message + ")";
      }
      const tr = document.createElement("tr");
      tr.id = "sent-" + name;
      for (const [cls, text] of [["field", name.charAt(0).toUpperCase() + name.slice(1)],
                                 ["typed", typed], ["flags", flags],
                                 ["processed", processed]]) {
        const td = document.createElement("td");
        td.className = cls;
        td.textContent = text;
        tr.append(td);
      }
      rows.append(tr);
      // Each sent recipient counts for the ranked suggestions.
      try {
        await qab.NoteSent(typed);
      } catch (err) {
        // a control without the ranked search: nothing counted
      }
    }
    document.getElementById("sent").hidden = false;
    setStatus("Checked the recipients (nothing was sent)");
  }

  async function start() {
    if (!config.params) {
      setStatus("Not signed in: address suggestions need a session");
      return;
    }
    document.getElementById("user").textContent = config.user;
    try {
      qab = await QAddBook.create(config.params);
    } catch (e) {
      setStatus("The address book control is not available: " + e.message);
      return;
    }
    listen();
    lists = FIELDS.map((name) => new SuggestionList(document.getElementById(name)));
    document.getElementById("compose").addEventListener("submit", send);
    try {
      const consent = await qab.ConsentRequired;
      const on = await qab.UseAutoComplete;
      if (consent === 1) {
        askConsent();
      } else if (!on) {
        setStatus("Address suggestions are off");
      }
    } catch (e) {
      qab = null;
      setStatus("Address suggestions are not available on this page (" + e.message + ")");
      document.body.dataset.addressBook = "refused";
    }
  }

  const script = document.createElement("script");
  script.src = config.bridge + "/qaddbook.js";
  script.onload = start;
  script.onerror = () => setStatus("The address book bridge does not answer at " + config.bridge);
  document.head.append(script);
})();
