// qaddbook.js: the address book control for a web page, through the local bridge that hosts it.
//
//   const qab = await QAddBook.create({BlindedName: "...", KeyID: "..."});
//   qab.addEventListener("OnSlowStartProgress", e => show(e.detail.percentComplete));
//   const first = await qab.GetFirstSuggestion("jo");        // members are async functions
//   const ranked = await qab.Suggest("nov", 8);              // an array, most used first
//   const on = await qab.UseAutoComplete;                    // properties are async getters
//   await qab.put("UseAutoComplete", 1);                     // and get/put helpers
//
// A member the control fails (an HRESULT other than S_OK) rejects with an Error whose hr is that
// HRESULT ("0x80004005"). The page's address is what the browser tells the bridge (its origin, and
// the path through the referrer), so the page cannot name another.
(function () {
  "use strict";

  const script = document.currentScript;
  const bridge = new URL(script && script.src ? script.src : "http://127.0.0.1:8081/").origin;

  // IQAddBook's members, then IQAddBook2's: Suggest(query, max) gives an array of suggestions,
  // RecipientOf(entry) what to insert for a taken one, NoteSent(list) counts a sent list's
  // recipients, Forget(recipient) drops one's use.
  const METHODS = ["GetFirstSuggestion", "GetNextSuggestion", "ReloadCache",
                   "GetInAddressBookFlags", "PreprocessEmailList", "DeleteCache",
                   "Suggest", "RecipientOf", "NoteSent", "Forget"];
  const PROPERTIES = ["Version", "IsAddressBookCacheReady", "FeedLastModified",
                      "FeedFormatVersion", "FeedRequestTime", "UseAutoComplete",
                      "IsAutoCompleteControlReady", "ConsentRequired", "ResponseTime",
                      "ResponseType", "SlowStartThreshold", "CollectRecipients"];
  // The events and the names of their arguments, as e.detail carries them.
  const EVENTS = {
    OnAddressBookCacheReady: [],
    OnAutoCompleteControlReady: [],
    OnAddressBookRequestFailed: ["reason"],
    OnAddressBookCacheError: ["reason"],
    OnSlowStart: [],
    OnSlowStartProgress: ["percentComplete"],
  };

  class ControlError extends Error {
    constructor(message, hr) {
      super(message);
      this.name = "ControlError";
      this.hr = hr;
    }
  }

  async function send(path, method, body) {
    // The body goes as text (the bridge reads JSON whatever its type): a request of this form
    // needs no preflight, which would cost a round trip of its own whenever the browser has no
    // answer kept for it.
    const response = await fetch(bridge + path, {
      method: method,
      body: body === undefined ? undefined : JSON.stringify(body),
      // The bridge reads the page's path from the referrer of the same origin.
      referrerPolicy: "no-referrer-when-downgrade",
      credentials: "omit",
      cache: "no-store",
    });
    let answer = null;
    try {
      answer = await response.json();
    } catch (e) {
      answer = null;
    }
    if (!response.ok) {
      throw new ControlError((answer && answer.error) || ("bridge answered " + response.status),
                             null);
    }
    return answer;
  }

  function valueOf(answer) {
    if (answer.error !== undefined) throw new ControlError(answer.error, null);
    if (answer.hr !== "0x00000000") throw new ControlError("the control answered " + answer.hr,
                                                           answer.hr);
    return answer.value;
  }

  class Control extends EventTarget {
    constructor(token, loadResult) {
      super();
      this.token = token;
      this.loadResult = loadResult;  // the HRESULT of loading the PARAMs
      this.nextId = 1;
      this.closed = false;
      this.source = new EventSource(bridge + "/pages/" + token + "/events");
      this.source.onmessage = (message) => {
        let line;
        try {
          line = JSON.parse(message.data);
        } catch (e) {
          return;
        }
        const names = EVENTS[line.event];
        if (names === undefined) return;
        const detail = {};
        // The arguments come as the control passes them, the last first.
        const args = (line.args || []).slice().reverse();
        names.forEach((name, i) => { detail[name] = args[i]; });
        this.dispatchEvent(new CustomEvent(line.event, {detail: detail}));
      };
      // The page's unload ends its control, as it does for a control in the page.
      window.addEventListener("pagehide", () => this.close());
    }

    // Runs requests of the script channel ({"call":..,"args":[..]}, {"get":..}, {"put":..,
    // "value":..}) in one round trip, in order; gives the answer objects.
    async batch(requests) {
      const body = requests.map((r) => Object.assign({id: this.nextId++}, r));
      return send("/pages/" + this.token + "/calls", "POST", body);
    }
    async call(name, ...args) {
      return valueOf(await send("/pages/" + this.token + "/calls", "POST",
                                {id: this.nextId++, call: name, args: args}));
    }
    async get(name) {
      return valueOf(await send("/pages/" + this.token + "/calls", "POST",
                                {id: this.nextId++, get: name}));
    }
    async put(name, value) {
      return valueOf(await send("/pages/" + this.token + "/calls", "POST",
                                {id: this.nextId++, put: name, value: value}));
    }
    // Up to max suggestions for prefix in one round trip.
    async suggestions(prefix, max) {
      const requests = [{call: "GetFirstSuggestion", args: [prefix]}];
      for (let i = 1; i < max; ++i) requests.push({call: "GetNextSuggestion", args: [prefix]});
      const answers = await this.batch(requests);
      const out = [];
      for (const answer of answers) {
        const value = valueOf(answer);
        if (value === null || value === "") break;
        out.push(value);
      }
      return out;
    }
    close() {
      if (this.closed) return;
      this.closed = true;
      this.source.close();
      fetch(bridge + "/pages/" + this.token, {method: "DELETE", keepalive: true,
                                               credentials: "omit"}).catch(() => {});
    }
  }
  for (const name of METHODS) {
    Control.prototype[name] = function (...args) { return this.call(name, ...args); };
  }
  for (const name of PROPERTIES) {
    Object.defineProperty(Control.prototype, name, {
      get() { return this.get(name); },
      set(value) { this.put(name, value); },
    });
  }

  window.QAddBook = {
    bridge: bridge,
    ControlError: ControlError,
    // Creates the page's control with its PARAMs and activates it.
    async create(params) {
      const answer = await send("/pages", "POST", params || {});
      return new Control(answer.token, answer.hr);
    },
  };
})();
