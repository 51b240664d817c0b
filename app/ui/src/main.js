// The theme and the language apply before anything is mounted.
import './lib/theme.svelte.js';
import './lib/i18n.svelte.js';
import { mount } from 'svelte';
import * as bridge from './bridge.js';
import LibraryWindow from './components/LibraryWindow.svelte';
import QuickPanel from './components/QuickPanel.svelte';
import { refuse_file_drops } from './lib/drops.js';
import { follow_tooltips } from './lib/tooltips.js';
import './app.css';

if (bridge.is_quick_window) document.documentElement.classList.add('quick');

// Test runs of the program ask for the bridge to be reachable by their probe script.
if (bridge.in_app && globalThis.__mirelanta.test) globalThis.__mirelanta_page = bridge;

refuse_file_drops();
follow_tooltips({ look_again: bridge.window_look_under_pointer, show_tooltips: bridge.window_show_tooltips });

mount(bridge.is_quick_window ? QuickPanel : LibraryWindow, { target: document.getElementById('app') });
