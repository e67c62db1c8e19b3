// The portal page: the method forms, the bridge to the client through the
// WebView2 page API (window.chrome.webview), the message log and the identity
// number checks. The automatic scenario (scenario.js) builds on window.KovixPortal.
'use strict';

(function () {
  const CONFIG = Object.assign(
    { auto: false, close: false, foreignOrigin: '', foreignUrl: '', serverVersion: '', hasPfx: false },
    window.KOVIX_DEMO_CONFIG || {});
  const { methods, masked } = window.KovixMethods;
  const { sha256Utf16leHex } = window.KovixSha256;
  const $ = (id) => document.getElementById(id);

  const BUSINESS_NO = '40318256';
  const API_VERSION = '1.0';
  const RA_FUNC = 'KovixPFX';
  const HASH_KEYS = { 1: 'brenoza_1', 2: 'brenoza_2' };
  // The hash key number each identity method uses.
  const IDENTIFY_METHODS = { GetIdentifyNo: '2', GenIdentifyNo: '1' };
  const NO_REPLY_METHODS = ['Logout', 'Close'];
  const MANUAL_TIMEOUT_MS = 10 * 60 * 1000; // dialogs wait for the user

  // ---- log ---------------------------------------------------------------

  function timeText() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds()) + '.' +
      String(d.getMilliseconds()).padStart(3, '0');
  }

  function logEntry(kind, title, value) {
    const entry = document.createElement('div');
    entry.className = 'entry ' + kind;
    const head = document.createElement('div');
    head.className = 'head';
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = timeText();
    head.append(time, title);
    entry.append(head);
    if (value !== undefined) {
      const pre = document.createElement('pre');
      pre.textContent = typeof value === 'string' ? value : JSON.stringify(masked(value), null, 2);
      entry.append(pre);
    }
    const log = $('log');
    log.append(entry);
    log.scrollTop = log.scrollHeight;
    return entry;
  }

  function addBadge(entry, text, ok) {
    const badge = document.createElement('span');
    badge.className = 'badge' + (ok === true ? ' ok' : ok === false ? ' bad' : '');
    badge.textContent = text;
    entry.append(badge);
    const log = $('log');
    log.scrollTop = log.scrollHeight;
  }

  // ---- identity numbers --------------------------------------------------

  async function expectedIdentifyNo(businessNo, apiVersion, hashKeyNo, verifyNo, memberNo) {
    const key = HASH_KEYS[hashKeyNo];
    if (key === undefined) return null;
    return sha256Utf16leHex(businessNo + apiVersion + hashKeyNo + verifyNo + memberNo + RA_FUNC + key);
  }

  async function serverCheck(fields) {
    try {
      const response = await fetch('demo/check-identify?' + new URLSearchParams(fields), { cache: 'no-store' });
      return (await response.json()).ok === true;
    } catch (e) {
      return null; // the page may be opened from elsewhere; the page's own check still counts
    }
  }

  // Recomputes the identifyNo of a GetIdentifyNo or GenIdentifyNo reply.
  async function checkReplyIdentifyNo(reply, request) {
    const hashKeyNo = IDENTIFY_METHODS[reply.method];
    const memberNo = request && typeof request.memberNo === 'string' ? request.memberNo : '';
    const expected = await expectedIdentifyNo(BUSINESS_NO, API_VERSION, hashKeyNo, String(reply.verifyNo), memberNo);
    const ok = typeof reply.identifyNo === 'string' && reply.identifyNo === expected;
    const server = await serverCheck({
      businessNo: BUSINESS_NO, apiVersion: API_VERSION, hashKeyNo, verifyNo: String(reply.verifyNo),
      memberNo, identifyNo: String(reply.identifyNo),
    });
    return { ok, server };
  }

  // Checks the IdentifyNo in the page's own address, which the client made
  // with hash key 2 and an empty member number.
  async function checkAddress() {
    const params = new URLSearchParams(location.search);
    if (!params.has('IdentifyNo')) return { present: false };
    const get = (key) => params.get(key) || '';
    const expected = await expectedIdentifyNo(get('BusinessNo'), get('ApiVersion'), get('HashKeyNo'),
      get('VerifyNo'), get('MemberNo'));
    const problems = [];
    if (get('IdentifyNo') !== expected) problems.push('identifyNo MISMATCH');
    if (get('BusinessNo') !== BUSINESS_NO) problems.push('BusinessNo ' + get('BusinessNo'));
    if (get('ApiVersion') !== API_VERSION) problems.push('ApiVersion ' + get('ApiVersion'));
    if (get('HashKeyNo') !== '2') problems.push('HashKeyNo ' + get('HashKeyNo'));
    if (!/^\d{9}$/.test(get('VerifyNo'))) problems.push('VerifyNo ' + get('VerifyNo'));
    if (get('RAFunc') !== RA_FUNC) problems.push('RAFunc ' + get('RAFunc'));
    if (get('MemberNo') !== '' || get('ReturnParams') !== '' || get('openerOrigin') !== '') {
      problems.push('MemberNo/ReturnParams/openerOrigin not empty');
    }
    const server = await serverCheck({
      businessNo: get('BusinessNo'), apiVersion: get('ApiVersion'), hashKeyNo: get('HashKeyNo'),
      verifyNo: get('VerifyNo'), memberNo: get('MemberNo'), identifyNo: get('IdentifyNo'),
    });
    return {
      present: true, identifyOk: get('IdentifyNo') === expected, ok: problems.length === 0,
      server, problems, verifyNo: get('VerifyNo'),
    };
  }

  // ---- bridge ------------------------------------------------------------

  const api = window.chrome && window.chrome.webview;
  const Bridge = {
    available: Boolean(api && typeof api.postMessage === 'function'),
    pending: [],
    unexpected: [],

    // Posts a request and waits for the reply of the same method; resolves
    // to the reply, or to null after timeoutMs. asObject posts the object
    // itself (the client must ignore that); raw posts that exact text.
    send(request, options) {
      const opts = Object.assign({ timeoutMs: 10000, asObject: false, raw: null }, options || {});
      const how = opts.asObject ? '（以物件送出）' : opts.raw !== null ? '（原始文字）' : '';
      const entry = logEntry('out', '→ 送出 ' + (request.method || '?') + how, request);
      if (!Bridge.available) {
        addBadge(entry, '無 window.chrome.webview，未送出', false);
        return Promise.resolve(null);
      }
      return new Promise((resolve) => {
        const waiter = { method: request.method, request, entry, resolve };
        waiter.timer = setTimeout(() => {
          Bridge.pending.splice(Bridge.pending.indexOf(waiter), 1);
          addBadge(entry, '無回覆（' + (opts.timeoutMs / 1000) + ' 秒）', null);
          resolve(null);
        }, opts.timeoutMs);
        Bridge.pending.push(waiter);
        try {
          api.postMessage(opts.asObject ? request : opts.raw !== null ? opts.raw : JSON.stringify(request));
        } catch (e) {
          addBadge(entry, 'postMessage 失敗：' + e, false);
        }
      });
    },
  };

  const listeners = [];
  function onReply(fn) { listeners.push(fn); }

  async function handleReply(event) {
    let reply = event.data;
    if (typeof reply === 'string') {
      try { reply = JSON.parse(reply); } catch (e) { /* shown as it came */ }
    }
    const method = reply && typeof reply === 'object' ? reply.method : undefined;
    const index = Bridge.pending.findIndex((w) => w.method === method);
    const waiter = index >= 0 ? Bridge.pending.splice(index, 1)[0] : null;
    const entry = logEntry(waiter ? 'in' : 'warn', (waiter ? '← 回覆 ' : '← 未預期的回覆 ') + (method || '?'), reply);
    if (!waiter) Bridge.unexpected.push(reply);
    if (reply && typeof reply === 'object') {
      if (reply.errorCode !== undefined) {
        addBadge(entry, 'errorCode ' + reply.errorCode + ' ' + (reply.errorMsg || ''), reply.errorCode === '0');
      }
      if (IDENTIFY_METHODS[method] && waiter) {
        const check = await checkReplyIdentifyNo(reply, waiter.request);
        reply.__identify = check; // read by the scenario, removed before recording
        addBadge(entry, check.ok ? 'identifyNo OK' : 'identifyNo MISMATCH', check.ok);
        if (check.server !== null) addBadge(entry, '伺服器驗證 ' + (check.server ? 'OK' : 'MISMATCH'), check.server);
      }
      listeners.forEach((fn) => fn(reply));
    }
    if (waiter) {
      clearTimeout(waiter.timer);
      waiter.resolve(reply);
    }
  }

  if (Bridge.available) api.addEventListener('message', handleReply);

  // ---- forms -------------------------------------------------------------

  let lastPfxPath = '';
  onReply((reply) => {
    const path = [reply.userPfxPath, reply.userPath].find((p) => typeof p === 'string' && /\.pfx$/i.test(p));
    if (!path || path.includes('[@user]')) return;
    lastPfxPath = path;
    document.querySelectorAll('[data-follow="pfxPath"]').forEach((input) => {
      if (!input.dataset.edited) input.value = path;
    });
  });

  function fieldElement(field) {
    const wrap = document.createElement('div');
    wrap.className = 'field';
    const label = document.createElement('label');
    const code = document.createElement('code');
    code.textContent = field.key;
    label.append(code, ' ' + field.label);
    let input;
    if (field.kind === 'textarea') {
      input = document.createElement('textarea');
      input.rows = 2;
      input.spellcheck = false;
    } else if (field.kind === 'select') {
      input = document.createElement('select');
      for (const [value, text] of field.options) input.append(new Option(text, value));
    } else {
      input = document.createElement('input');
      input.type = field.kind === 'password' ? 'password' : 'text';
      input.autocomplete = 'off';
      input.spellcheck = false;
    }
    input.name = field.key;
    input.value = field.def || '';
    if (field.follow) {
      input.dataset.follow = field.follow;
      input.placeholder = '完整路徑（回覆帶回的 PFX 路徑會自動填入）';
      input.addEventListener('input', () => { input.dataset.edited = '1'; });
    }
    wrap.append(label, input);
    if (field.optional) {
      const check = document.createElement('label');
      check.className = 'check';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = true;
      box.name = field.key + '.include';
      check.append(box, '送出 ' + field.key);
      wrap.append(check);
    }
    return wrap;
  }

  function buildForms(ctx) {
    const holder = $('methods');
    holder.textContent = '';
    methods(ctx).forEach((method, i) => {
      const details = document.createElement('details');
      details.className = 'method';
      details.id = 'method-' + method.name;
      const summary = document.createElement('summary');
      const num = document.createElement('span');
      num.className = 'num';
      num.textContent = String(i + 1);
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = method.name;
      const desc = document.createElement('span');
      desc.className = 'desc';
      desc.textContent = method.desc;
      summary.append(num, name, desc);
      const form = document.createElement('form');
      form.className = 'fields';
      method.fields.forEach((field) => form.append(fieldElement(field)));
      if (method.hint) {
        const hint = document.createElement('div');
        hint.className = 'hint';
        hint.textContent = method.hint;
        form.append(hint);
      }
      const row = document.createElement('div');
      row.className = 'row';
      const button = document.createElement('button');
      button.type = 'submit';
      button.textContent = '送出 ' + method.name;
      button.disabled = !Bridge.available;
      row.append(button);
      form.append(row);
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        const request = { method: method.name };
        for (const field of method.fields) {
          const include = form.elements[field.key + '.include'];
          if (include && !include.checked) continue;
          request[field.key] = form.elements[field.key].value;
        }
        const timeoutMs = NO_REPLY_METHODS.includes(method.name) ? 2000 : MANUAL_TIMEOUT_MS;
        Bridge.send(request, { timeoutMs });
      });
      details.append(summary, form);
      holder.append(details);
    });
    // #method-NAME in the address opens that method's form.
    const wanted = location.hash && document.getElementById(decodeURIComponent(location.hash.slice(1)));
    if (wanted && wanted.tagName === 'DETAILS') {
      wanted.open = true;
      wanted.scrollIntoView();
    }
  }

  // ---- the foreign-origin frame -------------------------------------------

  let foreignWaiter = null;
  window.addEventListener('message', (event) => {
    if (!CONFIG.foreignOrigin || event.origin !== CONFIG.foreignOrigin) return;
    const report = event.data;
    if (!report || typeof report !== 'object' || report.foreign !== true) return;
    const entry = logEntry(report.gotReply ? 'error' : 'info', '外來框架回報', report);
    addBadge(entry, report.gotReply ? '外來框架收到回覆（不應發生）' : '外來框架未收到回覆（正確）', !report.gotReply);
    if (foreignWaiter) foreignWaiter(report);
  });

  // Inserts the frame and resolves to its report, or to null after timeoutMs.
  function embedForeignFrame(timeoutMs) {
    const holder = $('foreign-holder');
    holder.textContent = '';
    if (!CONFIG.foreignUrl) return Promise.resolve(null);
    return new Promise((resolve) => {
      const timer = setTimeout(() => { foreignWaiter = null; resolve(null); }, timeoutMs || 8000);
      foreignWaiter = (report) => { clearTimeout(timer); foreignWaiter = null; resolve(report); };
      const frame = document.createElement('iframe');
      frame.src = CONFIG.foreignUrl + '?frame=1';
      frame.title = 'foreign origin';
      holder.append(frame);
      $('foreign-frame').checked = true;
    });
  }

  function removeForeignFrame() {
    $('foreign-holder').textContent = '';
    $('foreign-frame').checked = false;
  }

  // ---- set-up ------------------------------------------------------------

  async function loadPfxInfo() {
    try {
      const response = await fetch('demo/pfx.json', { cache: 'no-store' });
      return await response.json();
    } catch (e) {
      return { available: false, reason: String(e) };
    }
  }

  function formContext(pfx) {
    const serial = pfx.serial || '';
    return {
      b64: pfx.b64 || '',
      password: pfx.password || 'kovix-demo-1234',
      pfxPath: pfx.path || '',
      serial,
      sn: serial.replace(/^0+(?=.)/, ''),
      certHash: pfx.certHash || '',
      certFilter: serial ? '//S_SN=' + serial + '//' : '//S_CN=KOVIX DEMO USER//',
    };
  }

  function showBridgeStatus() {
    const status = $('bridge-status');
    if (Bridge.available) {
      status.textContent = '已連接用戶端（window.chrome.webview）';
    } else {
      status.textContent = '未偵測到 window.chrome.webview：請在 kovixpc 用戶端中開啟本頁。送出功能已停用。';
      status.classList.add('bad');
      $('run-scenario').disabled = true;
      $('raw-string').disabled = true;
      $('raw-object').disabled = true;
    }
  }

  async function showAddressStatus() {
    const result = await checkAddress();
    const status = $('address-status');
    status.textContent = '';
    if (!result.present) {
      status.textContent = '入口網址：無 IdentifyNo';
      return result;
    }
    const mark = document.createElement('span');
    mark.className = result.ok ? 'good' : 'fail';
    mark.textContent = result.identifyOk ? 'identifyNo OK' : 'identifyNo MISMATCH';
    status.append('入口網址 ', mark, '（VerifyNo ' + result.verifyNo +
      (result.server === null ? '' : '，伺服器驗證 ' + (result.server ? 'OK' : 'MISMATCH')) + '）' +
      (result.problems.length && result.identifyOk ? ' ' + result.problems.join('、') : ''));
    return result;
  }

  function wireControls() {
    $('clear-log').addEventListener('click', () => { $('log').textContent = ''; });
    const rawSend = (asObject) => {
      const text = $('raw-text').value;
      let request;
      try { request = JSON.parse(text); } catch (e) { request = null; }
      if (asObject) {
        if (!request || typeof request !== 'object') {
          logEntry('error', '自訂訊息不是 JSON 物件');
          return;
        }
        Bridge.send(request, { timeoutMs: 3000, asObject: true });
      } else {
        const shown = request && typeof request === 'object' ? request : { method: '(非 JSON)', text };
        Bridge.send(shown, { timeoutMs: 3000, raw: text });
      }
    };
    $('raw-string').addEventListener('click', () => rawSend(false));
    $('raw-object').addEventListener('click', () => rawSend(true));
    const foreignBox = $('foreign-frame');
    if (!CONFIG.foreignUrl) {
      foreignBox.disabled = true;
      $('foreign-label').classList.add('disabled');
      $('foreign-label').title = '伺服器未以 --foreign-port 啟動';
    }
    foreignBox.addEventListener('change', () => {
      if (foreignBox.checked) embedForeignFrame(8000);
      else removeForeignFrame();
    });
  }

  const ready = (async () => {
    showBridgeStatus();
    wireControls();
    const pfx = await loadPfxInfo();
    buildForms(formContext(pfx));
    const address = await showAddressStatus();
    return { pfx, address };
  })();

  window.KovixPortal = {
    CONFIG, Bridge, ready, logEntry, addBadge, masked, checkAddress, embedForeignFrame, removeForeignFrame,
    onReply, lastPfxPath: () => lastPfxPath,
    setScenarioStatus(text) { $('scenario-status').textContent = text; },
  };
})();
