// Starts the page. For now only the stage and the top rail.
import { stage, ready, loadUiState, setStageHeight } from './marrow/marrow.js';
import { buildTopbar } from './topbar.js';

const root = document.documentElement.style;
root.setProperty('--cx', '767px');
root.setProperty('--plate-closed', '878px');
root.setProperty('--plate-open', '1236.634px');
root.setProperty('--off', '56px');

stage(document.getElementById('stage'), 1536, 1012, { left: 53, right: 1481, top: 11 });
await ready;
const ui = await loadUiState();
setStageHeight(1012);
await buildTopbar(document.getElementById('topbar'), { cx: 767, ui });
document.body.classList.add('loaded');
