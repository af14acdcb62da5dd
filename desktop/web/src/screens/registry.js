// The screens that start-up builds and calls, by name. Each screen's module registers itself;
// start-up only knows these names:
//   gate(app, page)            shows the sign-in greeting in `app`; resolves with sign_in's snapshot
//   main(page)                 { topBar, preview, picture, compactButton, dimmed() } of the main window
//   compact(page, parts)       the small window over the same page and preview section
//   accountCard(page)          { el, handlesBirthDate() }: the card over a locked account
//   guided(page, parts)        the guided recording screens
//   settingsOpen(section), settingsClose({ instant }), settingsIsOpen(), approvalClose(),
//   analysisStop(), analysisResume()
//   chat(page, parts)          the chat pane
const screens = new Map();

export function registerScreen(name, build) {
  screens.set(name, build);
}

// The registered screen, or a function that does nothing.
export function screen(name) {
  return screens.get(name) ?? (() => undefined);
}
