// Starts the page: for now only the top rail.
import { buildTopbar } from './topbar.js';

buildTopbar(document.getElementById('topbar'));
document.body.classList.add('loaded');
