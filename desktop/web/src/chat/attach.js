// A picture she attaches to her words: decoded by the web view, scaled so its longer side is at
// most 1024 pixels, and kept as a JPEG data address of quality 0.85. What can't be decoded throws.
export const ATTACH_TYPES = ['image/jpeg', 'image/png', 'image/heic', 'image/webp'];
const LONGEST = 1024;
const QUALITY = 0.85;

// The size a picture of w × h is scaled to.
export function scaledSize(w, h) {
  const scale = Math.min(1, LONGEST / Math.max(w, h));
  return [Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale))];
}

async function decode(blob) {
  if (typeof createImageBitmap === 'function') return createImageBitmap(blob);
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

export async function referenceOf(blob) {
  const picture = await decode(blob);
  const w = picture.width;
  const h = picture.height;
  if (!(w > 0 && h > 0)) throw new Error('empty picture');
  const [sw, sh] = scaledSize(w, h);
  const canvas = document.createElement('canvas');
  canvas.width = sw;
  canvas.height = sh;
  const g = canvas.getContext('2d');
  g.drawImage(picture, 0, 0, sw, sh);
  picture.close?.();
  const data = canvas.toDataURL('image/jpeg', QUALITY);
  if (!data.startsWith('data:image/jpeg')) throw new Error('no JPEG');
  return data;
}
