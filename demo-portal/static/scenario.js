// The automatic scenario: every method that opens no dialog, in an order that
// does real work on the client's HOME (a PFX placed, read, compared,
// re-protected, imported into the store, exported and deleted), each reply
// checked against what the client must answer. Logout reloads the portal, so
// the scenario's progress is kept by the server (demo/scenario-state) and the
// reloaded page carries on from there.
'use strict';

(function () {
  const P = window.KovixPortal;
  const { CONFIG, Bridge, masked } = P;
  const { MEMBER_NO, DEMO_ROOT } = window.KovixMethods;

  const REPLY_TIMEOUT_MS = 10000;
  const NO_REPLY_WAIT_MS = 1500;
  const LOGOUT_RELOAD_WAIT_MS = 10000;
  const STEP_PAUSE_MS = 120;
  const NEW_PASSWORD = 'kovix-demo-new';
  const EXPORT_PASSWORD = 'kovix-demo-export';
  const WRONG_PASSWORD = 'wrong-password';
  const NO_MATCH_FILTER = '//S_CN=NO-SUCH-CERT-KOVIX-DEMO//';
  const ZERO_HASH = '0'.repeat(64);
  const CERT_DIR = DEMO_ROOT + '/certs/';
  const CERT_FILE = CERT_DIR + MEMBER_NO + '.pfx';
  const EXPORT_FILE = DEMO_ROOT + '/export/' + MEMBER_NO + '-export.pfx';

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function getJson(url) {
    const response = await fetch(url, { cache: 'no-store' });
    return response.json();
  }

  async function postJson(url, value) {
    try {
      const response = await fetch(url, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value),
      });
      return await response.json();
    } catch (e) {
      P.logEntry('error', '無法回報結果：' + e);
      return null;
    }
  }

  const setState = (update) => postJson('demo/scenario-state', update);

  // ---- expectations: each adds the ways a reply falls short to problems ----

  const show = (value) => {
    const text = JSON.stringify(value);
    return text !== undefined && text.length > 80 ? text.slice(0, 60) + '…(' + text.length + ' characters)' : text;
  };
  const E = {
    code: (code) => (r, p) => { if (r.errorCode !== code) p.push('errorCode ' + show(r.errorCode) + ', expected ' + show(code)); },
    eq: (key, value) => (r, p) => { if (r[key] !== value) p.push(key + ' ' + show(r[key]) + ', expected ' + show(value)); },
    ne: (key, value) => (r, p) => { if (r[key] === value) p.push(key + ' must not be ' + show(value)); },
    match: (key, re) => (r, p) => { if (typeof r[key] !== 'string' || !re.test(r[key])) p.push(key + ' ' + show(r[key]) + ' does not match ' + re); },
    keys: (list) => (r, p) => {
      const got = Object.keys(r).filter((k) => k !== '__identify').sort();
      if (show(got) !== show([...list].sort())) p.push('members ' + got.join(',') + ', expected ' + [...list].sort().join(','));
    },
    absent: (list) => (r, p) => { list.forEach((k) => { if (k in r) p.push(k + ' must be absent'); }); },
    emptyCertInfo: () => (r, p) => {
      if (!r.certInfo || typeof r.certInfo !== 'object' || Object.keys(r.certInfo).length) p.push('certInfo ' + show(r.certInfo) + ', expected {}');
    },
    certInfo: (facts, dateRe) => (r, p) => {
      const info = r.certInfo;
      if (!info || typeof info !== 'object') { p.push('certInfo missing'); return; }
      if (show(Object.keys(info).sort()) !== show(['cn', 'notAfter', 'notBefore', 'serial'])) p.push('certInfo members ' + Object.keys(info).join(','));
      if (facts.serial && info.serial !== facts.serial) p.push('certInfo.serial ' + show(info.serial) + ', expected ' + show(facts.serial));
      if (facts.cn !== undefined && info.cn !== facts.cn) p.push('certInfo.cn ' + show(info.cn) + ', expected ' + show(facts.cn));
      for (const key of ['notBefore', 'notAfter']) {
        if (!dateRe.test(String(info[key]))) p.push('certInfo.' + key + ' ' + show(info[key]) + ' does not match ' + dateRe);
      }
    },
    identify: () => (r, p) => {
      const check = r.__identify;
      if (!check || !check.ok) p.push('identifyNo MISMATCH');
      if (check && check.server === false) p.push('server check: identifyNo MISMATCH');
    },
    that: (text, test) => (r, p) => { if (!test(r)) p.push(text); },
  };
  const STORE_DATE = /^\d{14}$/;                                      // local time, 14 digits
  const PFX_DATE = /^[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4} GMT$/; // OpenSSL's printed time
  const B64 = /^[A-Za-z0-9+/]+={0,2}$/;

  // ---- one run of steps, numbered across page loads ----------------------

  class Run {
    constructor(firstStep) {
      this.stepNo = firstStep - 1;
      this.passed = 0;
      this.failed = 0;
    }

    async record(record) {
      const entry = P.logEntry(record.ok ? 'info' : 'error',
        '步驟 ' + record.step + ' ' + record.method + (record.skipped ? ' — 略過' : record.ok ? ' — 通過' : ' — 失敗'));
      P.addBadge(entry, record.note, record.skipped ? null : record.ok);
      if (record.ok && !record.skipped) this.passed += 1;
      if (!record.ok) this.failed += 1;
      P.setScenarioStatus('步驟 ' + record.step + '：通過 ' + this.passed + '，失敗 ' + this.failed);
      await postJson('demo/results', record);
    }

    // Sends request and checks the reply. opts: expect (text), noReply,
    // asObject, raw, skip (reason).
    async step(request, checks, opts) {
      const o = opts || {};
      const step = ++this.stepNo;
      const base = { step, method: request.method, request: masked(request) };
      if (o.skip) {
        await this.record(Object.assign(base, { reply: null, ok: true, skipped: true, note: 'skipped: ' + o.skip }));
        return null;
      }
      P.setScenarioStatus('步驟 ' + step + '：' + request.method + '…');
      const reply = await Bridge.send(request, {
        timeoutMs: o.noReply ? NO_REPLY_WAIT_MS : REPLY_TIMEOUT_MS, asObject: o.asObject, raw: o.raw === undefined ? null : o.raw,
      });
      const problems = [];
      if (o.noReply) {
        if (reply) problems.push('a reply came, none expected');
      } else if (!reply) {
        problems.push('no reply within ' + REPLY_TIMEOUT_MS / 1000 + ' s');
      } else if (typeof reply !== 'object') {
        problems.push('the reply is not an object');
      } else {
        checks.forEach((check) => check(reply, problems));
      }
      let clean = null;
      if (reply && typeof reply === 'object') {
        clean = Object.assign({}, reply);
        delete clean.__identify;
      }
      const note = problems.length ? problems.join('; ') + ' (expected: ' + o.expect + ')' : o.expect;
      await this.record(Object.assign(base, { reply: masked(clean), ok: problems.length === 0, note }));
      await sleep(STEP_PAUSE_MS);
      return reply;
    }

    // A check that is not one message and its reply (the page address, the
    // foreign frame, the reload after Logout).
    async check(method, ok, note, request) {
      const step = ++this.stepNo;
      await this.record({ step, method, request: request || null, reply: null, ok, note });
    }
  }

  function addressNote(address) {
    if (!address.present) return 'the page address has no IdentifyNo';
    const problems = address.problems.slice();
    if (address.server === false) problems.push('server check: identifyNo MISMATCH');
    return problems.length ? problems.join('; ') : 'identifyNo OK (VerifyNo ' + address.verifyNo + ')';
  }

  const addressOk = (address) => address.present && address.ok && address.server !== false;

  // ---- phase 1: everything up to Logout ----------------------------------

  async function runMain() {
    const { pfx, address } = await P.ready;
    const resultsStart = (await getJson('demo/results')).length;
    await setState({ reset: true, phase: 'main', resultsStart, startedAt: new Date().toISOString() });
    const run = new Run(1);

    await run.check('PortalAddress', addressOk(address), addressNote(address), { address: location.search });
    if (!Bridge.available) {
      await run.check('Bridge', false, 'window.chrome.webview is missing: open the page in kovixpc');
      return finish(resultsStart);
    }

    const noPfx = pfx.available ? '' : 'no PFX (' + (pfx.reason || 'unknown') + ')';
    const facts = { serial: pfx.serial || '' }; // learned from the first summary when not given
    // The store's summary has the first common name; the PFX summary reads it
    // from the one-line subject and has none when CN is the last entry.
    const storeFacts = () => ({ serial: facts.serial, cn: pfx.cn });
    const pfxFacts = () => ({ serial: facts.serial, cn: pfx.pfxCn });
    const certHash = pfx.certHash || '';
    const b64 = pfx.b64 || '';
    const password = pfx.password || '';
    // ChangePfxMima compares sn with the serial written without leading zeros,
    // while summaries keep a leading zero nibble (0ABC).
    const sn = () => facts.serial.replace(/^0+(?=.)/, '');
    const certFilter = () => (facts.serial ? '//S_SN=' + facts.serial + '//' : '//S_CN=' + (pfx.cn || 'KOVIX DEMO USER') + '//');

    await run.step({ method: 'GetVersion' },
      [E.keys(['method', 'version']), E.match('version', /^\d+(\.\d+)*$/)],
      { expect: 'only method and version, a dotted version' });

    const first = await run.step({ method: 'GetIdentifyNo', memberNo: MEMBER_NO },
      [E.code('0'), E.eq('errorMsg', '成功'), E.eq('businessNo', '40318256'), E.eq('apiVersion', '1.0'),
        E.eq('hashKeyNo', '2'), E.eq('raFunc', 'KovixPFX'), E.match('verifyNo', /^[0-9A-F]{32}$/),
        E.match('identifyNo', /^[0-9A-F]{64}$/), E.identify()],
      { expect: 'errorCode 0, hashKeyNo 2, identifyNo OK' });

    await run.step({ method: 'GenIdentifyNo', memberNo: MEMBER_NO },
      [E.code('0'), E.eq('hashKeyNo', '1'), E.absent(['businessNo', 'apiVersion', 'raFunc']),
        E.match('verifyNo', /^[0-9A-F]{32}$/), E.ne('verifyNo', first && first.verifyNo), E.identify()],
      { expect: 'errorCode 0, hashKeyNo 1, a new verifyNo, identifyNo OK' });

    await run.step({ method: 'GetPfxCertInfo' },
      [E.code('1212014'), E.emptyCertInfo(), E.eq('userPath', '')],
      { expect: 'nothing held yet: errorCode 1212014, certInfo {}, userPath ""' });

    await run.step({ method: 'SetCertMima', mima: password || 'kovix-demo-1234' },
      [E.keys(['method', 'errorCode', 'errorMsg']), E.code('0'), E.eq('errorMsg', '成功')],
      { expect: 'errorCode 0 成功' });

    await run.step({ method: 'ImportCertByMode', mima: password || 'kovix-demo-1234', userPfx: b64 || 'S292aXg=', mode: '4', userPath: CERT_DIR, memberNo: MEMBER_NO },
      [E.code('1211000'), E.eq('errorMsg', '參數錯誤'), E.eq('userPath', '')],
      { expect: 'unsupported mode 4: errorCode 1211000 參數錯誤, userPath ""' });

    // Mode 3 puts the PFX into the store and writes it below HOME; the folder
    // does not exist yet and is created, so no dialog opens.
    const saved = await run.step({ method: 'ImportCertByMode', mima: password, userPfx: b64, mode: '3', userPath: CERT_DIR, memberNo: MEMBER_NO },
      [E.code('0'), E.match('userPath', /^\/.*\/kovix-demo\/certs\/A123456789\.pfx$/)],
      { expect: 'errorCode 0, userPath = HOME/kovix-demo/certs/A123456789.pfx', skip: noPfx });
    const savedPath = saved && typeof saved.userPath === 'string' ? saved.userPath : '';
    const skip = noPfx || (savedPath ? '' : 'the PFX was not saved');

    await run.step({ method: 'QueryPfxUserPath', userPath: CERT_FILE },
      [E.code('0'), E.eq('userPath', savedPath), E.eq('b64pfx', b64)],
      { expect: 'errorCode 0, the saved file byte for byte, the expanded path', skip });

    await run.step({ method: 'QueryPfxUserPath', userPath: CERT_DIR + 'missing.pfx' },
      [E.code('1212010'), E.eq('b64pfx', ''), E.match('userPath', /^\/.*\/kovix-demo\/certs\/missing\.pfx$/)],
      { expect: 'missing file: errorCode 1212010 無檔案, b64pfx ""' });

    const info = await run.step({ method: 'GetPfxCertInfo' },
      [E.code('0'), E.certInfo(pfxFacts(), PFX_DATE), E.eq('userPath', savedPath)],
      { expect: 'password and path held: errorCode 0, the certificate summary', skip });
    if (!facts.serial && info && info.certInfo && info.certInfo.serial) facts.serial = info.certInfo.serial;

    await run.step({ method: 'QueryPfxCert' },
      [E.code('0'), E.eq('b64pfx', b64), E.eq('userPath', savedPath)],
      { expect: 'errorCode 0, the held file byte for byte', skip });

    await run.step({ method: 'ComparePfxCert', certHash, certSerial: facts.serial, userPfxPath: savedPath, mima: password },
      [E.code('0'), E.eq('result', 'true'), E.certInfo(pfxFacts(), PFX_DATE), E.eq('userPath', savedPath)],
      { expect: 'result "true", errorCode 0 (' + (certHash ? 'by fingerprint' : 'by serial number') + ')', skip });

    await run.step({ method: 'ComparePfxCert', certHash: ZERO_HASH, certSerial: facts.serial, userPfxPath: savedPath, mima: password },
      [E.code('1214110'), E.eq('result', 'false')],
      { expect: 'another fingerprint: result "false", errorCode 1214110', skip });

    await run.step({ method: 'ComparePfxCert', certHash: '', certSerial: facts.serial, userPfxPath: savedPath, mima: WRONG_PASSWORD },
      [E.code('1212013'), E.eq('result', 'false'), E.emptyCertInfo()],
      { expect: 'wrong password: result "false", errorCode 1212013, certInfo {}', skip });

    await run.step({ method: 'ChangePfxMima', oldMima: WRONG_PASSWORD, newMima: NEW_PASSWORD, sn: sn() },
      [E.code('1212013'), E.eq('userPfxPath', savedPath)],
      { expect: 'wrong old password: errorCode 1212013', skip });

    await run.step({ method: 'ChangePfxMima', oldMima: password, newMima: NEW_PASSWORD, sn: sn() + '00' },
      [E.code('1214105')],
      { expect: 'another serial number: errorCode 1214105', skip: skip || (facts.serial ? '' : 'serial number unknown') });

    await run.step({ method: 'ChangePfxMima', oldMima: password, newMima: NEW_PASSWORD, sn: sn() },
      [E.code('0'), E.eq('userPfxPath', savedPath)],
      { expect: 'errorCode 0, the held file re-protected', skip });

    await run.step({ method: 'GetPfxCertInfo' },
      [E.code('0'), E.certInfo(pfxFacts(), PFX_DATE)],
      { expect: 'the new password is held: errorCode 0', skip });

    await run.step({ method: 'QueryPfxCert' },
      [E.code('0'), E.match('b64pfx', B64), E.ne('b64pfx', b64)],
      { expect: 'errorCode 0, the file content changed', skip });

    await run.step({ method: 'ImportIECertWithPfxFile', pfxMima: WRONG_PASSWORD, userPath: CERT_FILE },
      [E.code('1212013'), E.eq('result', 'false')],
      { expect: 'wrong password: result "false", errorCode 1212013', skip });

    await run.step({ method: 'ImportIECertWithPfxFile', pfxMima: NEW_PASSWORD, userPath: CERT_FILE },
      [E.code('0'), E.eq('result', 'true')],
      { expect: 'result "true", errorCode 0', skip });

    await run.step({ method: 'GetIECertInfo', certFilter: certFilter() },
      [E.code('0'), E.certInfo(storeFacts(), STORE_DATE)],
      { expect: 'errorCode 0, the store certificate summary', skip });

    await run.step({ method: 'GetIECertInfo', certFilter: NO_MATCH_FILTER },
      [E.code('1214104'), E.emptyCertInfo()],
      { expect: 'no match: errorCode 1214104, certInfo {}' });

    await run.step({ method: 'QueryIECert', certFilter: certFilter(), mima: EXPORT_PASSWORD },
      [E.code('0'), E.match('b64pfx', B64)],
      { expect: 'errorCode 0, an exported PFX', skip });

    await run.step({ method: 'QueryIECert', certFilter: NO_MATCH_FILTER, mima: EXPORT_PASSWORD },
      [E.code('1214104'), E.eq('b64pfx', '')],
      { expect: 'no match: errorCode 1214104, b64pfx ""' });

    await run.step({ method: 'CompareIECert', certHash, certSerial: facts.serial, certFilter: certFilter(), mima: EXPORT_PASSWORD },
      [E.code('0'), E.eq('result', 'true'), E.certInfo(storeFacts(), STORE_DATE)],
      { expect: 'result "true", errorCode 0 (' + (certHash ? 'by fingerprint' : 'by serial number') + ')', skip });

    await run.step({ method: 'CompareIECert', certHash: ZERO_HASH, certSerial: facts.serial, certFilter: certFilter(), mima: EXPORT_PASSWORD },
      [E.code('1214109'), E.eq('result', 'false')],
      { expect: 'another fingerprint: result "false", errorCode 1214109', skip });

    await run.step({ method: 'CompareIECert', certHash: '', certSerial: '00', certFilter: certFilter(), mima: EXPORT_PASSWORD },
      [E.code('1214109'), E.eq('result', 'false')],
      { expect: 'another serial number: result "false", errorCode 1214109', skip });

    await run.step({ method: 'CompareIECert', certHash: '', certSerial: facts.serial, certFilter: NO_MATCH_FILTER, mima: EXPORT_PASSWORD },
      [E.code('1214104'), E.eq('result', 'false'), E.emptyCertInfo()],
      { expect: 'no match: result "false", errorCode 1214104, certInfo {}' });

    await run.step({ method: 'ExportCert', certFilter: certFilter(), userPath: EXPORT_FILE, pfxMima: EXPORT_PASSWORD },
      [E.keys(['method', 'errorCode', 'errorMsg']), E.code('0')],
      { expect: 'errorCode 0', skip });

    await run.step({ method: 'ExportCert', certFilter: NO_MATCH_FILTER, userPath: DEMO_ROOT + '/export/none.pfx', pfxMima: EXPORT_PASSWORD },
      [E.code('1214104')],
      { expect: 'no match: errorCode 1214104' });

    const exported = await run.step({ method: 'QueryPfxUserPath', userPath: EXPORT_FILE },
      [E.code('0'), E.match('b64pfx', B64), E.match('userPath', /^\/.*\/kovix-demo\/export\/A123456789-export\.pfx$/)],
      { expect: 'errorCode 0, the exported file', skip });
    const exportPath = exported && typeof exported.userPath === 'string' ? exported.userPath : '';
    const skipExport = skip || (exportPath ? '' : 'the exported file was not found');

    await run.step({ method: 'SetCertMima', mima: EXPORT_PASSWORD },
      [E.code('0')], { expect: 'errorCode 0' });

    await run.step({ method: 'GetPfxCertInfo' },
      [E.code('0'), E.certInfo(pfxFacts(), PFX_DATE), E.eq('userPath', exportPath)],
      { expect: 'the exported file opens with its password: errorCode 0, same certificate', skip: skipExport });

    await run.step({ method: 'DelData', userPfxPath: exportPath },
      [E.keys(['method', 'errorCode', 'errorMsg']), E.code('0')],
      { expect: 'errorCode 0', skip: skipExport });

    await run.step({ method: 'DelData', userPfxPath: exportPath || DEMO_ROOT + '/export/none.pfx' },
      [E.code('1214002'), E.eq('errorMsg', '刪除資料失敗')],
      { expect: 'nothing to delete: errorCode 1214002 刪除資料失敗', skip: skipExport });

    await run.step({ method: 'QueryPfxUserPath', userPath: EXPORT_FILE },
      [E.code('1212010'), E.eq('b64pfx', '')],
      { expect: 'the deleted file is gone: errorCode 1212010', skip: skipExport });

    await run.step({ method: 'GetVersion' }, [],
      { expect: 'posted as an object, not a string: ignored, no reply', noReply: true, asObject: true });

    await run.step({ method: 'KovixDemoUnknown' }, [],
      { expect: 'unsupported method: no reply', noReply: true });

    await run.step({ method: 'getversion' }, [],
      { expect: 'method names are case-sensitive: no reply', noReply: true });

    if (CONFIG.foreignUrl) await foreignFrameStep(run);

    // Logout reloads the portal with a new address; the reloaded page goes on.
    await setState({ phase: 'await-logout', nextStep: run.stepNo + 1, verifyNo: address.verifyNo || '', resultsStart });
    P.setScenarioStatus('登出，等待入口重新載入…');
    Bridge.send({ method: 'Logout' }, { timeoutMs: NO_REPLY_WAIT_MS });
    await sleep(LOGOUT_RELOAD_WAIT_MS);
    // Still here: the portal was not reloaded.
    await setState({ phase: 'main-done' });
    await run.check('Logout', false, 'the portal was not reloaded within ' + LOGOUT_RELOAD_WAIT_MS / 1000 + ' s', { method: 'Logout' });
    return finish(resultsStart);
  }

  async function foreignFrameStep(run) {
    const unexpectedBefore = Bridge.unexpected.length;
    P.setScenarioStatus('嵌入不同來源的框架…');
    const report = await P.embedForeignFrame(8000);
    await sleep(500);
    const leaked = Bridge.unexpected.length - unexpectedBefore;
    const problems = [];
    if (!report) problems.push('no report from the frame');
    else if (report.gotReply) problems.push('the frame got a reply');
    if (leaked) problems.push(leaked + ' unexpected reply(ies) reached the portal page');
    await run.check('ForeignFrame', problems.length === 0,
      problems.length ? problems.join('; ') : 'a frame of another origin got no reply',
      { method: 'GetVersion', from: CONFIG.foreignOrigin });
    P.removeForeignFrame();
  }

  // ---- phase 2: the reloaded portal after Logout ---------------------------

  async function runAfterLogout(state) {
    const { address } = await P.ready;
    const run = new Run(state.nextStep);
    const problems = [];
    if (!addressOk(address)) problems.push(addressNote(address));
    if (address.present && address.verifyNo === state.verifyNo) problems.push('the VerifyNo did not change');
    await run.check('Logout', problems.length === 0,
      problems.length ? problems.join('; ') : 'the portal was reloaded with a new VerifyNo ' + address.verifyNo + ' and a valid identifyNo',
      { method: 'Logout' });

    await run.step({ method: 'GetPfxCertInfo' },
      [E.code('1212014'), E.emptyCertInfo(), E.eq('userPath', '')],
      { expect: 'nothing held after Logout: errorCode 1212014, certInfo {}, userPath ""' });

    if (CONFIG.foreignUrl) {
      // A page of another origin shown at the top of the view: it has the
      // page API, but the client must not answer it. It reports to this
      // server and comes back here.
      await setState({ phase: 'await-foreign-top', nextStep: run.stepNo + 1, resultsStart: state.resultsStart });
      P.setScenarioStatus('前往不同來源的頁面…');
      await sleep(300);
      location.href = CONFIG.foreignUrl + '?top=1&back=' + encodeURIComponent(location.href);
      return null;
    }
    return finish(state.resultsStart);
  }

  // ---- phase 3: back from the foreign top-level page ------------------------

  async function runAfterForeignTop(state) {
    await P.ready;
    const run = new Run(state.nextStep);
    const results = (await getJson('demo/results')).slice(state.resultsStart || 0);
    const reports = results.filter((r) => r.foreign === true && r.top === true);
    const report = reports[reports.length - 1];
    const problems = [];
    if (!report) problems.push('no report from the foreign page');
    else {
      if (!report.hadApi) problems.push('the foreign page had no window.chrome.webview to try');
      if (report.gotReply) problems.push('the foreign page got a reply');
    }
    await run.check('ForeignTopLevel', problems.length === 0,
      problems.length ? problems.join('; ') : 'a top-level page of another origin got no reply',
      { method: 'GetVersion', from: CONFIG.foreignOrigin });
    return finish(state.resultsStart);
  }

  // ---- the end ----------------------------------------------------------------

  async function finish(resultsStart) {
    const results = (await getJson('demo/results')).slice(resultsStart || 0);
    const steps = results.filter((r) => typeof r.step === 'number');
    const passed = steps.filter((r) => r.ok && !r.skipped).length;
    const failed = steps.filter((r) => !r.ok).length;
    const skipped = steps.filter((r) => r.skipped).length;
    await postJson('demo/results', { done: true, passed, failed, skipped });
    await setState({ phase: 'done' });
    P.setScenarioStatus('完成：通過 ' + passed + '，失敗 ' + failed + (skipped ? '，略過 ' + skipped : ''));
    const entry = P.logEntry(failed ? 'error' : 'info', '情境測試完成');
    P.addBadge(entry, '通過 ' + passed + '，失敗 ' + failed + (skipped ? '，略過 ' + skipped : ''), failed === 0);
    document.getElementById('run-scenario').disabled = !Bridge.available;
    if (CONFIG.close && Bridge.available) {
      await sleep(1000);
      Bridge.send({ method: 'Close' }, { timeoutMs: NO_REPLY_WAIT_MS });
    }
    return { passed, failed, skipped };
  }

  async function start(phase, state) {
    const button = document.getElementById('run-scenario');
    button.disabled = true;
    try {
      if (phase === 'main') await runMain();
      else if (phase === 'await-logout') await runAfterLogout(state);
      else if (phase === 'await-foreign-top') await runAfterForeignTop(state);
    } catch (e) {
      P.logEntry('error', '情境測試中斷：' + e);
      await postJson('demo/results', { step: -1, method: 'Scenario', request: null, reply: null, ok: false, note: 'aborted: ' + e });
      let current = {};
      try { current = await getJson('demo/scenario-state'); } catch (e2) { /* counts from the start */ }
      await finish(current.resultsStart || 0);
    }
  }

  document.getElementById('run-scenario').addEventListener('click', () => start('main'));

  (async () => {
    let state = { phase: 'idle' };
    try { state = await getJson('demo/scenario-state'); } catch (e) { /* opened without the server */ }
    if (state.phase === 'await-logout' || state.phase === 'await-foreign-top') {
      start(state.phase, state);
    } else if (CONFIG.auto && state.phase === 'idle') {
      setTimeout(() => start('main'), 1000);
    }
  })();
})();
