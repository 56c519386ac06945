'use strict';

// The page renders the store's view whole each time the server sends it; a control sends one
// action and the new view comes back over the event stream. The secret is in the address's
// fragment, which the browser never sends, and every request carries it.
const secret = location.hash.slice(1);
let view = null;
const chosen = new Map(); // a row's action picked but not yet run, by transaction id

const $ = (selector) => document.querySelector(selector);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === false || value === null || value === undefined) continue;
    if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value === true ? '' : value);
  }
  for (const child of children) node.append(child);
  return node;
}

function say(text, isError = false) {
  const status = $('#status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function date(millis) {
  if (millis === null || millis === undefined) return '';
  return new Date(millis).toISOString().replace('T', ' ').replace(/\.\d+Z$/, 'Z');
}

// Controls changed on the page whose change the event stream has yet to show, by key: a view
// read before the change must not put the old value back meanwhile. Each waits for the view
// that counts its action among those done (the store may also have put the value its own way).
const awaited = new Map();

// Sends one action; the event stream brings the view that follows it.
async function send(request, awaitedKey) {
  if (awaitedKey) awaited.set(awaitedKey, Number.POSITIVE_INFINITY);
  const response = await fetch(`/manager/action?secret=${encodeURIComponent(secret)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(request),
  }).catch(() => null);
  const body = response ? await response.json().catch(() => ({})) : {};
  if (response?.ok) {
    say(`Done: ${request.action}${request.id ? ` on ${request.id}` : ''}`);
    if (awaitedKey && awaited.get(awaitedKey) === Number.POSITIVE_INFINITY)
      awaited.set(awaitedKey, body.actions);
    if (view && view.actions >= body.actions) render();
    return;
  }
  say(body.error || `The store did not answer${response ? `: HTTP ${response.status}` : ''}`, true);
  if (awaitedKey) {
    awaited.delete(awaitedKey);
    render();
  }
}

// Whether a control is to show the view's value: not while its own change is yet to be in it.
function shows(key) {
  if (!awaited.has(key)) return true;
  if (view.actions < awaited.get(key)) return false;
  awaited.delete(key);
  return true;
}

const TYPES = {
  Consumable: 'consumable',
  'Non-Consumable': 'non-consumable',
  'Non-Renewable': 'non-renewing',
  'Auto-Renewable Subscription': 'auto-renewable',
};
const OFFER_TYPES = { 1: 'introductory', 2: 'promotional', 3: 'offer code', 4: 'win-back' };
const REASONS = { 0: 'other', 1: 'developer issue' };

// The actions a row offers, as [label, request] pairs.
function rowActions(t) {
  const id = t.id;
  const actions = [];
  if (t.pendingAskToBuy) {
    actions.push(['Approve Ask to Buy', { action: 'approveAskToBuy', id }]);
    actions.push(['Decline Ask to Buy', { action: 'declineAskToBuy', id }]);
  }
  if (t.purchaseIssue) actions.push(['Resolve purchase issue', { action: 'resolveIssue', id }]);
  if (!t.pendingAskToBuy && !t.purchaseIssue) {
    if (t.revocationDate === null) {
      actions.push(['Refund (other)', { action: 'refund', id, reason: 'other' }]);
      actions.push(['Refund (developer issue)', { action: 'refund', id, reason: 'developerIssue' }]);
      actions.push(['Decline refund request', { action: 'declineRefund', id }]);
    } else {
      actions.push(['Reverse refund', { action: 'reverseRefund', id }]);
    }
    if (t.type === 'Consumable')
      actions.push(['Request consumption info', { action: 'requestConsumptionInfo', id }]);
  }
  if (t.renewal) {
    if (t.renewal.willAutoRenew)
      actions.push(['Turn auto-renew off', { action: 'setAutoRenew', id, enabled: false }]);
    else actions.push(['Turn auto-renew on', { action: 'setAutoRenew', id, enabled: true }]);
    if (t.priceIncrease === null)
      actions.push(['Request price increase', { action: 'requestPriceIncrease', id, price: true }]);
    else {
      actions.push(['Consent to price increase', { action: 'consentToPriceIncrease', id }]);
      actions.push(['Decline price increase', { action: 'declinePriceIncrease', id }]);
    }
    actions.push(['Expire now', { action: 'expire', productId: t.productId }]);
    actions.push(['Renew now', { action: 'forceRenewal', productId: t.productId }]);
  }
  actions.push(['Delete', { action: 'delete', id }]);
  return actions;
}

function stateTags(t) {
  const tags = [];
  if (t.revocationDate !== null)
    tags.push(['revoked', `refunded ${date(t.revocationDate)} (${REASONS[t.revocationReason] ?? t.revocationReason})`]);
  if (t.pendingAskToBuy) tags.push(['pending', 'Ask to Buy pending']);
  if (t.purchaseIssue) tags.push(['issue', 'purchase issue']);
  tags.push(['', t.finished ? 'finished' : 'unfinished']);
  if (t.isUpgraded) tags.push(['', 'upgraded']);
  if (t.priceIncrease !== null) tags.push(['pending', `price increase to ${t.priceIncrease}`]);
  return tags.map(([kind, text]) => element('span', { class: `tag ${kind}`, text }));
}

function renewalText(t) {
  const renewal = t.renewal;
  if (!renewal) return '';
  const parts = [renewal.state, renewal.willAutoRenew ? 'auto-renew on' : 'auto-renew off'];
  if (renewal.renewalDate) parts.push(`renews ${date(renewal.renewalDate)}`);
  if (renewal.autoRenewPreference && renewal.autoRenewPreference !== t.productId)
    parts.push(`next: ${renewal.autoRenewPreference}`);
  if (renewal.isInBillingRetry) parts.push('billing retry');
  if (renewal.gracePeriodExpirationDate) parts.push(`grace until ${date(renewal.gracePeriodExpirationDate)}`);
  return parts.join(' · ');
}

function matches(t) {
  const type = $('#type-filter').value;
  const state = $('#state-filter').value;
  const text = $('#search').value.trim().toLowerCase();
  if (type && t.type !== type) return false;
  if (state === 'unfinished' && t.finished) return false;
  if (state === 'pending' && !t.pendingAskToBuy) return false;
  if (state === 'issue' && !t.purchaseIssue) return false;
  if (state === 'revoked' && t.revocationDate === null) return false;
  if (state === 'active' && !(t.renewal && t.renewal.state === 'subscribed')) return false;
  if (!text) return true;
  return [t.id, t.originalId, t.productId, t.offerId, t.ownershipType, t.storefront]
    .some((field) => field && String(field).toLowerCase().includes(text));
}

function actionCell(t) {
  const actions = rowActions(t);
  const select = element('select', { id: `action-${t.id}`, 'aria-label': `Action for transaction ${t.id}` });
  actions.forEach(([label], index) => select.append(element('option', { value: index, text: label })));
  if (chosen.has(t.id) && chosen.get(t.id) < actions.length) select.value = chosen.get(t.id);
  select.addEventListener('change', () => chosen.set(t.id, Number(select.value)));
  const price = element('input', {
    id: `price-${t.id}`,
    type: 'text',
    inputmode: 'decimal',
    placeholder: 'new price',
    'aria-label': `New price for transaction ${t.id}'s price increase (empty: the current price)`,
  });
  const run = element('button', { id: `run-${t.id}`, type: 'button', text: 'Run', 'aria-label': `Run the action on transaction ${t.id}` });
  run.addEventListener('click', async () => {
    const request = { ...actions[Number(select.value)][1] };
    if (request.price === true) request.price = price.value.trim() || null;
    chosen.delete(t.id);
    await send(request);
  });
  const cell = element('td', { class: 'actions' }, select, ' ');
  if (t.renewal && t.priceIncrease === null) cell.append(price, ' ');
  cell.append(run);
  return cell;
}

function renderTransactions() {
  const body = $('#transactions tbody');
  const rows = view.transactions.filter(matches).reverse(); // newest first
  body.replaceChildren(
    ...rows.map((t) =>
      element(
        'tr',
        { 'data-id': t.id },
        element('td', { text: t.originalId !== t.id ? `${t.id} (of ${t.originalId})` : t.id }),
        element('td', { text: t.productId }),
        element('td', { text: TYPES[t.type] ?? t.type }),
        element('td', { text: date(t.purchaseDate) }),
        element('td', { text: date(t.expirationDate) }),
        element('td', { text: t.quantity }),
        element('td', { text: `${t.price} ${t.currency}` }),
        element('td', { text: t.offerType ? `${OFFER_TYPES[t.offerType] ?? t.offerType}${t.offerId ? `: ${t.offerId}` : ''}` : '' }),
        element('td', { text: t.ownershipType }),
        element('td', {}, ...stateTags(t)),
        element('td', { class: 'renewal', text: renewalText(t) }),
        actionCell(t),
      ),
    ),
  );
  $('#empty').hidden = rows.length > 0;
}

function renderBuy() {
  const select = $('#buy-product');
  const ids = view.products.map((p) => p.id).join('\n');
  if (select.dataset.ids === ids) return;
  const current = select.value;
  select.replaceChildren(
    ...view.products.map((p) => element('option', { value: p.id, text: `${p.referenceName || p.id} (${p.id}, ${p.price})` })),
  );
  select.dataset.ids = ids;
  if (current) select.value = current;
}

function renderSettings() {
  for (const control of document.querySelectorAll('[data-setting]')) {
    if (control === document.activeElement && control.type !== 'checkbox') continue;
    const value = view.settings[control.dataset.setting];
    if (!shows(`setting:${control.dataset.setting}`)) continue;
    if (control.type === 'checkbox') control.checked = value;
    else if (control.tagName === 'SELECT' && typeof value === 'number') {
      if (![...control.options].some((o) => o.value === String(value)))
        control.append(element('option', { value, text: `×${value}` }));
      control.value = String(value);
    } else control.value = value;
  }
}

const STORE_KIT_ERRORS = ['unknown', 'userCancelled', 'networkError', 'systemError', 'notAvailableInStorefront', 'notEntitled', 'unsupported'];
const PURCHASE_ERRORS = ['invalidQuantity', 'productUnavailable', 'purchaseNotAllowed', 'ineligibleForOffer', 'invalidOfferIdentifier', 'invalidOfferPrice', 'invalidOfferSignature', 'missingOfferParameters'];
const VERIFICATION_ERRORS = ['revokedCertificate', 'invalidCertificateChain', 'invalidDeviceVerification', 'invalidEncoding', 'invalidSignature', 'missingRequiredProperties'];

function renderErrors() {
  const form = $('#errors');
  const apis = [...Object.keys(view.settings.simulatedErrors), 'verification'];
  if (form.childElementCount !== apis.length) {
    form.replaceChildren(
      ...apis.map((api) => {
        const select = element('select', { 'data-api': api });
        select.append(element('option', { value: '', text: 'none' }));
        if (api === 'verification') {
          for (const name of VERIFICATION_ERRORS) select.append(element('option', { value: name, text: name }));
        } else {
          for (const [domain, names] of [['storeKit', STORE_KIT_ERRORS], ['purchase', PURCHASE_ERRORS]])
            names.forEach((name, code) =>
              select.append(element('option', { value: `${domain}:${code}`, text: `${domain === 'storeKit' ? 'StoreKitError' : 'PurchaseError'}.${name}` })),
            );
        }
        select.addEventListener('change', () => {
          let error = null;
          if (select.value && api === 'verification') error = select.value;
          else if (select.value) {
            const [domain, code] = select.value.split(':');
            error = { domain, code: Number(code) };
          }
          send({ action: 'setSimulatedError', api, error }, `error:${api}`);
        });
        return element('label', {}, api, select);
      }),
    );
  }
  for (const select of form.querySelectorAll('select')) {
    const api = select.dataset.api;
    const error = api === 'verification' ? view.settings.verificationError : view.settings.simulatedErrors[api];
    if (!shows(`error:${api}`)) continue;
    select.value = error === null ? '' : typeof error === 'string' ? error : `${error.domain}:${error.code}`;
  }
}

function renderNotifications() {
  $('#notification-url').textContent = view.notificationURL
    ? `Sent to ${view.notificationURL}.`
    : 'No server notification URL is set (session.serverNotificationURL).';
  $('#notifications tbody').replaceChildren(
    ...[...view.notifications].reverse().map((n) =>
      element(
        'tr',
        {},
        element('td', { text: date(n.signedDate) }),
        element('td', { text: n.type }),
        element('td', { text: n.subtype ?? '' }),
        element('td', { text: n.originalTransactionId ?? '' }),
        element('td', { text: n.attempts.map((a) => `${date(a.attemptDate)} ${a.result}`).join('; ') || 'queued' }),
      ),
    ),
  );
}

function render(next) {
  if (next) view = next;
  if (!view) return;
  const focused = document.activeElement?.id;
  renderTransactions();
  renderBuy();
  renderSettings();
  renderErrors();
  renderNotifications();
  $('#clock').textContent = `As of store time ${date(view.now)}${view.manualClock ? ' (manual clock)' : ''}`;
  if (focused && document.activeElement?.id !== focused) document.getElementById(focused)?.focus();
}

function connect() {
  const events = new EventSource(`/manager/events?secret=${encodeURIComponent(secret)}`);
  events.addEventListener('state', (event) => {
    if ($('#status').textContent.startsWith('Connecting') || $('#status').textContent.startsWith('Lost'))
      say('Live');
    render(JSON.parse(event.data));
  });
  events.addEventListener('error', () => {
    if (events.readyState === EventSource.CLOSED) say('The store refused this page: open the address serve() gave (managerURL), in at most two pages at once.', true);
    else say('Lost the store; reconnecting…', true);
  });
}

document.addEventListener('DOMContentLoaded', () => {
  for (const control of ['#search', '#type-filter', '#state-filter'])
    $(control).addEventListener('input', () => render());
  $('#filters').addEventListener('submit', (event) => event.preventDefault());
  $('#buy').addEventListener('submit', (event) => {
    event.preventDefault();
    send({ action: 'buyProduct', productId: $('#buy-product').value, quantity: Number($('#buy-quantity').value) });
  });
  for (const control of document.querySelectorAll('[data-setting]')) {
    control.addEventListener('change', () => {
      let value = control.type === 'checkbox' ? control.checked : control.value;
      if (control.dataset.setting === 'timeRate' && /^\d/.test(value)) value = Number(value);
      const key = `setting:${control.dataset.setting}`;
      send({ action: 'setSetting', setting: control.dataset.setting, value }, key);
    });
  }
  if (!secret) say('This address has no secret: open the managerURL that serve() gave.', true);
  else connect();
});
