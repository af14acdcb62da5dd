// The first-open card over the preview section. (Not shown yet.)
export function buildFirstOpen() {
  return { el: null, answered: () => false };
}
