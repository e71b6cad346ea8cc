// This product's top rail: its art and measures (cutout px of the art files; the rail's top in
// stage px) handed to the shared builder.
import { buildTopbar as buildRail } from './marrow/marrow-topbar.js';

const RAIL = { src: 'assets/rail.webp', w: 1485, h: 113, ax: 742.5, top: 6, scale: 0.8, face: 56, glass: [433, 24, 1052, 87] };
const BUTTON = { src: 'assets/button.webp', w: 165, h: 168, ax: 82, ay: 83.5, body: 157, size: 44 };

export function buildTopbar(root, { cx, ui }) {
    return buildRail(root, { cx, ui, name: 'Copper Newt', rail: RAIL, button: BUTTON, groups: { inner: 408, pitch: 62 }, baseWidth: 864 });
}
