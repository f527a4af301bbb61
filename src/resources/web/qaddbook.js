// qaddbook.js: the address book control for a web page, through the local bridge that hosts it.
//
//   const qab = await QAddBook.create({BlindedName: "...", KeyID: "..."});
//   qab.addEventListener("OnSlowStartProgress", e => show(e.detail.percentComplete));
//   const first = await qab.GetFirstSuggestion("jo");        // members are async functions
//   const ranked = await qab.Suggest("nov", 8);              // an array, most used first
//   const on = await qab.UseAutoComplete;                    // properties are async getters
//   await qab.put("UseAutoComplete", 1);                     // and get/put helpers
//
// Calls go over a WebSocket the page keeps to the bridge once it is open (one message each way
// per request), and as requests until then or when the socket is gone.
//
// A member the control fails (an HRESULT other than S_OK) rejects with an Error whose hr is that
// HRESULT ("0x80004005"). The page's address is what the browser tells the bridge (its origin, and
// the path through the referrer), so the page cannot name another.
(function () {
  "use strict";

  const script = document.currentScript;
  const bridge = new URL(script && script.src ? script.src : "http://127.0.0.1:8081/").origin;
  const socketBase = bridge.replace(/^http/, "ws");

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

  // The page's socket: requests in order, each answered by the next message.
  class CallSocket {
    constructor(path) {
      this.waiting = [];  // {resolve, reject} of each request sent, oldest first
      this.open = false;
      try {
        this.socket = new WebSocket(socketBase + path);
      } catch (e) {
        this.socket = null;
        return;
      }
      this.socket.onopen = () => { this.open = true; };
      this.socket.onmessage = (message) => {
        const next = this.waiting.shift();
        if (next === undefined) return;
        let answer;
        try {
          answer = JSON.parse(message.data);
        } catch (e) {
          next.reject(new ControlError("the bridge's answer is not JSON", null));
          return;
        }
        next.resolve(answer);
      };
      // A socket that fails or ends leaves the calls to requests; those it was still to answer
      // fail, since whether they ran cannot be known.
      this.socket.onclose = () => {
        this.open = false;
        this.socket = null;
        const gone = this.waiting.splice(0);
        for (const w of gone) w.reject(new ControlError("the bridge closed the connection", null));
      };
    }
    usable() { return this.open; }
    send(body) {
      return new Promise((resolve, reject) => {
        this.waiting.push({resolve: resolve, reject: reject});
        this.socket.send(JSON.stringify(body));
      });
    }
    close() {
      if (this.socket !== null) this.socket.close(1000);
    }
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
      this.socket = new CallSocket("/pages/" + token + "/socket");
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

    // A calls request (one request object or an array of them) over the socket when it is
    // open, else as a request; gives the answer.
    async calls(body) {
      if (this.socket.usable()) {
        const answer = await this.socket.send(body);
        // A request the bridge refuses is answered with its error alone.
        if (Array.isArray(body) && !Array.isArray(answer)) {
          throw new ControlError((answer && answer.error) || "the bridge refused the calls", null);
        }
        return answer;
      }
      return send("/pages/" + this.token + "/calls", "POST", body);
    }
    // Runs requests of the script channel ({"call":..,"args":[..]}, {"get":..}, {"put":..,
    // "value":..}) in one round trip, in order; gives the answer objects.
    async batch(requests) {
      return this.calls(requests.map((r) => Object.assign({id: this.nextId++}, r)));
    }
    async call(name, ...args) {
      return valueOf(await this.calls({id: this.nextId++, call: name, args: args}));
    }
    async get(name) {
      return valueOf(await this.calls({id: this.nextId++, get: name}));
    }
    async put(name, value) {
      return valueOf(await this.calls({id: this.nextId++, put: name, value: value}));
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
      this.socket.close();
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
