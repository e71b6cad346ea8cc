// Lit rotor: a knob photograph that really turns while its light stays with the room.
//
// The art comes split in two: <base>-albedo.webp, the knob's material under an even light (knurls,
// scuffs, the printed pointer), which turns with the value, and <base>-light.png, the fixed studio
// light as a grey map whose bytes are the light gain x 100 (100 leaves a colour alone, 255 makes it
// 2.55 times brighter). Each frame turns the material back to where the output pixel's source lies
// (bilinear), multiplies the colour by the gain of the output pixel (the light does not turn) and
// shows the result in a canvas.
//
// Decoding and resampling happen once per base and canvas size and are shared by every rotor of
// that base; a frame reuses one pixel buffer and is drawn at most once per animation frame, and only
// when the angle changed.

const MAX_SIDE = 512;

const imageCache = new Map(); // base -> promise of { material, light } (loaded images)
const pixelCache = new Map(); // base + "@" + side -> { material: RGBA bytes, gain: floats }

function loadImage(src) {
    return new Promise((resolve, reject) => {
        const im = new Image();
        im.onload = () => resolve(im);
        im.onerror = () => reject(new Error('marrow-lit: cannot load ' + src));
        im.src = src;
    });
}

function loadPair(base) {
    let pair = imageCache.get(base);
    if (!pair) {
        pair = Promise.all([loadImage(base + '-albedo.webp'), loadImage(base + '-light.png')])
            .then(([material, light]) => ({ material, light }));
        imageCache.set(base, pair);
    }
    return pair;
}

function resampled(im, side) {
    const scratch = document.createElement('canvas');
    scratch.width = scratch.height = side;
    const ctx = scratch.getContext('2d', { willReadFrequently: true });
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(im, 0, 0, side, side);
    return ctx.getImageData(0, 0, side, side).data;
}

function pixelsFor(base, pair, side) {
    const key = base + '@' + side;
    let px = pixelCache.get(key);
    if (!px) {
        const material = resampled(pair.material, side);
        const lightBytes = resampled(pair.light, side);
        const gain = new Float32Array(side * side);
        for (let i = 0; i < gain.length; ++i)
            gain[i] = lightBytes[i * 4] * 0.01;
        px = { material, gain };
        pixelCache.set(key, px);
    }
    return px;
}

// The canvas side for a shown size and a density (canvas pixels per stage px).
export function litSide(size, density) {
    return Math.min(MAX_SIDE, Math.ceil(size * density));
}

// Turns the material by deg (clockwise on screen) into out, lit by the fixed gains. Output pixels
// whose source falls outside the material (or on its last row or column, which have no right or
// lower neighbour) get alpha 0, and so do the output's own last row and column at every angle (at
// 90 degrees the turned source would otherwise reach into them, with rounding deciding which).
function renderFrame(out, material, gain, side, deg) {
    const t = -deg * Math.PI / 180;
    const cos = Math.cos(t), sin = Math.sin(t);
    const c = (side - 1) / 2;
    const last = side - 1;
    let o = 0;
    for (let y = 0; y < side; ++y) {
        let sx = c - c * cos - (y - c) * sin;
        let sy = c - c * sin + (y - c) * cos;
        for (let x = 0; x < side; ++x, o += 4, sx += cos, sy += sin) {
            const x0 = Math.floor(sx), y0 = Math.floor(sy);
            if (x0 < 0 || y0 < 0 || x0 >= last || y0 >= last || x === last || y === last) {
                out[o + 3] = 0;
                continue;
            }
            const fx = sx - x0, fy = sy - y0;
            const w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            const i00 = (y0 * side + x0) * 4, i10 = i00 + 4, i01 = i00 + side * 4, i11 = i01 + 4;
            const g = gain[o >> 2];
            out[o] = (material[i00] * w00 + material[i10] * w10 + material[i01] * w01 + material[i11] * w11) * g;
            out[o + 1] = (material[i00 + 1] * w00 + material[i10 + 1] * w10 + material[i01 + 1] * w01
                          + material[i11 + 1] * w11) * g;
            out[o + 2] = (material[i00 + 2] * w00 + material[i10 + 2] * w10 + material[i01 + 2] * w01
                          + material[i11 + 2] * w11) * g;
            out[o + 3] = material[i00 + 3] * w00 + material[i10 + 3] * w10 + material[i01 + 3] * w01
                         + material[i11 + 3] * w11;
        }
    }
}

// Creates the rotor's canvas in parent at once and answers a promise of { el, set(deg), density(d) }
// that settles once the first frame (angle 0) is drawn. cx, cy and size are in the parent's stage
// px; density is canvas pixels per stage px. density(d) re-renders at a new density when it changes
// the canvas side (a larger window or a denser display keeps the knob sharp).
export function litRotor(parent, base, { cx, cy, size, cls = '', density = 2 } = {}) {
    const el = document.createElement('canvas');
    el.className = ('lit ' + cls).trim();
    Object.assign(el.style, {
        position: 'absolute',
        left: (cx - size / 2) + 'px',
        top: (cy - size / 2) + 'px',
        width: size + 'px',
        height: size + 'px',
        pointerEvents: 'none',
    });
    el.dataset.anchorX = String(cx);
    el.dataset.anchorY = String(cy);
    parent.appendChild(el);

    let side = 0, px = null, out = null, ctx = null, pair = null;
    let wanted = 0, drawn = null, queued = false;

    const paint = () => {
        if (wanted === drawn) return;
        drawn = wanted;
        renderFrame(out.data, px.material, px.gain, side, wanted);
        ctx.putImageData(out, 0, 0);
    };
    const onFrame = () => {
        queued = false;
        paint();
    };

    const resize = (newSide) => {
        if (newSide === side) return false;
        side = newSide;
        px = pixelsFor(base, pair, side);
        el.width = el.height = side;
        ctx = el.getContext('2d');
        out = ctx.createImageData(side, side);
        drawn = null;
        return true;
    };

    return loadPair(base).then((loaded) => {
        pair = loaded;
        resize(litSide(size, density));
        paint();
        return {
            el,
            set(deg) {
                wanted = deg;
                if (!queued) {
                    queued = true;
                    requestAnimationFrame(onFrame);
                }
            },
            // Resizing clears the canvas, so the new size is painted at once, not a frame later.
            density(d) {
                if (resize(litSide(size, d))) paint();
            },
        };
    });
}
