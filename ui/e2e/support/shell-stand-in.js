// Runs in the page before any of its scripts: a stand-in for the shell's
// global object that answers commands from a scenario and records each call.
// Plain JavaScript, handed to the browser as it is.
//
// Answer forms (all JSON):
//   value                              resolves with a copy of the value
//   { $reject: "text" }                rejects with the text
//   { $sequence: [a, b, ...] }         one per call, the last repeats
//   { $byArg: "name", cases: {...}, default: a }   chosen by an argument
//   { $pending: true }                 never answers
//   { $delayMs: n, answer: a }         answers after n ms
// After a successful save_settings the saved settings go out as
// "settings-changed", as the native side does.
function installMeterloStandIn(config) {
  var scenario = Object.assign({}, config.scenario || {});
  var sequencePositions = {};
  var listeners = {};
  var calls = [];

  function copy(value) {
    return value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  function resolveAnswer(command, answer, args) {
    if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
      if (Object.prototype.hasOwnProperty.call(answer, '$sequence')) {
        var list = answer.$sequence;
        var position = sequencePositions[command] || 0;
        sequencePositions[command] = position + 1;
        return resolveAnswer(command, list[Math.min(position, list.length - 1)], args);
      }
      if (Object.prototype.hasOwnProperty.call(answer, '$byArg')) {
        var key = String(args[answer.$byArg]);
        var chosen = Object.prototype.hasOwnProperty.call(answer.cases, key) ? answer.cases[key] : answer.default;
        return resolveAnswer(command, chosen, args);
      }
    }
    return answer;
  }

  function settle(command, answer) {
    if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
      if (Object.prototype.hasOwnProperty.call(answer, '$pending')) return new Promise(function () {});
      if (Object.prototype.hasOwnProperty.call(answer, '$reject')) return Promise.reject(answer.$reject);
      if (Object.prototype.hasOwnProperty.call(answer, '$delayMs')) {
        return new Promise(function (resolve) {
          setTimeout(resolve, answer.$delayMs);
        }).then(function () {
          return settle(command, answer.answer);
        });
      }
    }
    return Promise.resolve(copy(answer));
  }

  function emit(event, payload) {
    (listeners[event] || []).slice().forEach(function (handler) {
      handler(copy(payload));
    });
  }

  var shell = {
    windowLabel: config.windowLabel || 'main',
    invoke: function (command, args) {
      args = args || {};
      calls.push({ command: command, args: copy(args), at: Date.now() });
      if (!Object.prototype.hasOwnProperty.call(scenario, command)) {
        return Promise.reject('command ' + command + ' not found');
      }
      var answer = resolveAnswer(command, scenario[command], args);
      var result = settle(command, answer);
      if (command === 'save_settings') {
        result = result.then(function (value) {
          setTimeout(function () {
            emit('settings-changed', args.settings);
          }, 0);
          return value;
        });
      }
      return result;
    },
    listen: function (event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(function () {
        listeners[event] = (listeners[event] || []).filter(function (entry) {
          return entry !== handler;
        });
      });
    },
  };

  Object.defineProperty(window, '__METERLO_SHELL__', { value: shell, configurable: true, writable: true });
  window.__meterloStandIn = {
    calls: calls,
    setAnswer: function (command, answer) {
      scenario[command] = answer;
      delete sequencePositions[command];
    },
    emit: emit,
  };

  // Style or script blocked by the page's content policy.
  window.__meterloPolicyViolations = [];
  document.addEventListener('securitypolicyviolation', function (event) {
    window.__meterloPolicyViolations.push(event.violatedDirective + ' ' + (event.blockedURI || '') + ' ' + (event.sample || ''));
  });
}
