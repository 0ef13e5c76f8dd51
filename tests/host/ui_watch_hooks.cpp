// Test host only: watches the real UI for content security policy
// violations and reports on the console when it has mounted and loaded.
// Once it has, it tries one inline script of its own, which the policy must
// refuse: the proof that the policy is in force at all.
#include "main/window_shell.h"

namespace cn::host {

void add_test_hooks(ShellBuilder& builder) {
    builder.page_scripts.emplace_back(R"JS((() => {
  'use strict';
  document.addEventListener('securitypolicyviolation', (e) => {
    console.log('CSP VIOLATION ' + JSON.stringify({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample }));
  }, true);
  const mounted = () => document.querySelector('#app')?.children.length > 0;
  const loaded = new Promise((resolve) => window.addEventListener('load', resolve));
  const shown = new Promise((resolve) => {
    const check = () => { if (mounted()) { observer.disconnect(); resolve(); } };
    const observer = new MutationObserver(check);
    observer.observe(document, { childList: true, subtree: true });
  });
  Promise.all([loaded, shown]).then(() => document.fonts.ready).then(() => {
    console.log('UI READY ' + location.pathname);
    const probe = document.createElement('script');
    probe.textContent = "console.log('CSP PROBE RAN')";
    document.body.append(probe);
  });
})();)JS");
}

}  // namespace cn::host
