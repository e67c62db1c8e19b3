// The client's 21 methods in the order the client tests their names, with the
// request members each one reads and the defaults the form starts with.
'use strict';

(function (global) {
  const MEMBER_NO = 'A123456789';
  const DEMO_ROOT = '[@user]/kovix-demo';

  // Field kinds: text, password (masked in the log), textarea, select.
  // follow: 'pfxPath' fields take the last absolute PFX path a reply returned
  // (ComparePfxCert and DelData do not expand [@user]).
  const FIELD_LABELS = {
    memberNo: '會員編號',
    certFilter: '憑證過濾條件',
    mima: '憑證密碼',
    oldMima: '舊密碼',
    newMima: '新密碼',
    sn: '憑證序號（選填）',
    certHash: '憑證指紋 SHA-256（大寫）',
    certSerial: '憑證序號',
    userPfxPath: 'PFX 檔案完整路徑',
    userPath: '路徑',
    pfxMima: 'PFX 密碼',
    userPfx: 'PFX 內容（base64）',
    mode: '模式',
  };

  const PASSWORD_MEMBERS = ['mima', 'oldMima', 'newMima', 'pfxMima'];

  function methods(ctx) {
    const f = (key, kind, def, extra) => Object.assign({ key, kind, def, label: FIELD_LABELS[key] }, extra || {});
    return [
      { name: 'GetVersion', desc: '取得用戶端版本', fields: [] },
      { name: 'GetIdentifyNo', desc: '取得識別碼（金鑰 2）', fields: [f('memberNo', 'text', MEMBER_NO)] },
      {
        name: 'QueryIECert', desc: '匯出憑證儲存區的憑證（PFX）',
        fields: [f('certFilter', 'text', ctx.certFilter), f('mima', 'password', 'kovix-demo-export')],
        hint: 'mima 為匯出 PFX 的保護密碼',
      },
      { name: 'GetIECertInfo', desc: '查詢憑證儲存區的憑證資訊', fields: [f('certFilter', 'text', ctx.certFilter)] },
      { name: 'QueryPfxCert', desc: '讀取已記住路徑的 PFX', fields: [] },
      {
        name: 'ChangePfxMima', desc: '變更已記住 PFX 的密碼',
        fields: [
          f('oldMima', 'password', ctx.password),
          f('newMima', 'password', 'kovix-demo-new'),
          f('sn', 'text', ctx.sn, { optional: true }),
        ],
      },
      {
        name: 'CompareIECert', desc: '比對憑證儲存區的憑證',
        fields: [
          f('certHash', 'text', ctx.certHash), f('certSerial', 'text', ctx.serial),
          f('certFilter', 'text', ctx.certFilter), f('mima', 'password', 'kovix-demo-export'),
        ],
        hint: 'certHash 空白時只比對序號',
      },
      {
        name: 'ComparePfxCert', desc: '比對 PFX 檔的憑證',
        fields: [
          f('certHash', 'text', ctx.certHash), f('certSerial', 'text', ctx.serial),
          f('userPfxPath', 'text', ctx.pfxPath, { follow: 'pfxPath' }), f('mima', 'password', ctx.password),
        ],
        hint: 'userPfxPath 不展開 [@user]，請用完整路徑',
      },
      {
        name: 'QueryPfxUserPath', desc: '讀取指定路徑的 PFX',
        fields: [f('userPath', 'text', DEMO_ROOT + '/certs/' + MEMBER_NO + '.pfx')],
      },
      { name: 'GetPfxCertInfo', desc: '查詢已記住 PFX 的憑證資訊', fields: [] },
      { name: 'SetCertMima', desc: '設定本次工作的憑證密碼', fields: [f('mima', 'password', ctx.password)] },
      {
        name: 'ImportIECertWithPfxFile', desc: '將 PFX 檔匯入憑證儲存區',
        fields: [f('pfxMima', 'password', ctx.password), f('userPath', 'text', DEMO_ROOT + '/certs/' + MEMBER_NO + '.pfx')],
      },
      {
        name: 'ImportCertByMode', desc: '依模式儲存入口送來的 PFX',
        fields: [
          f('mima', 'password', ctx.password),
          f('userPfx', 'textarea', ctx.b64),
          f('mode', 'select', '3', { options: [
            ['1', '1 寫入 PFX 檔'], ['2', '2 匯入憑證儲存區'], ['3', '3 兩者皆做'], ['4', '4 不支援（測試用）'],
          ] }),
          f('userPath', 'text', DEMO_ROOT + '/certs/'),
          f('memberNo', 'text', MEMBER_NO),
        ],
        hint: '模式 1、3：資料夾可建立時不開對話框；路徑空白時開啟對話框',
      },
      {
        name: 'ExportCertDlg', desc: '匯出憑證（對話框選資料夾）',
        fields: [
          f('userPath', 'text', DEMO_ROOT + '/export/'), f('memberNo', 'text', MEMBER_NO),
          f('certFilter', 'text', ctx.certFilter), f('pfxMima', 'password', 'kovix-demo-export'),
        ],
        hint: '會開啟對話框',
      },
      {
        name: 'ExportCert', desc: '匯出憑證至指定檔案',
        fields: [
          f('certFilter', 'text', ctx.certFilter),
          f('userPath', 'text', DEMO_ROOT + '/export/' + MEMBER_NO + '-export.pfx'),
          f('pfxMima', 'password', 'kovix-demo-export'),
        ],
      },
      { name: 'SelectFilePath', desc: '選擇檔案（對話框）', fields: [] },
      { name: 'SelectFolderPath', desc: '選擇資料夾（對話框）', fields: [] },
      { name: 'GenIdentifyNo', desc: '產生識別碼（金鑰 1）', fields: [f('memberNo', 'text', MEMBER_NO)] },
      { name: 'Logout', desc: '登出（重新載入入口，無回覆）', fields: [] },
      {
        name: 'DelData', desc: '刪除 PFX 檔',
        fields: [f('userPfxPath', 'text', ctx.pfxPath, { follow: 'pfxPath' })],
        hint: 'userPfxPath 不展開 [@user]，請用完整路徑',
      },
      { name: 'Close', desc: '關閉用戶端程式（無回覆）', fields: [] },
    ];
  }

  // A copy of a request or reply fit for showing and for the results: the
  // passwords become "***" and PFX contents a short description.
  function masked(message) {
    if (!message || typeof message !== 'object') return message;
    const copy = Array.isArray(message) ? [] : {};
    for (const [key, value] of Object.entries(message)) {
      if (PASSWORD_MEMBERS.includes(key) && typeof value === 'string') copy[key] = '***';
      else if ((key === 'userPfx' || key === 'b64pfx') && typeof value === 'string' && value !== '') {
        copy[key] = '(PFX base64, ' + value.length + ' characters)';
      } else copy[key] = value;
    }
    return copy;
  }

  global.KovixMethods = { methods, masked, MEMBER_NO, DEMO_ROOT, PASSWORD_MEMBERS };
})(window);
