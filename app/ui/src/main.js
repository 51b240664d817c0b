import { mount } from 'svelte';
import * as bridge from './bridge.js';
import App from './App.svelte';
import './app.css';

if (bridge.is_quick_window) document.documentElement.classList.add('quick');

// Test runs of the program ask for the bridge to be reachable by their probe script.
if (bridge.in_app && globalThis.__mirelanta.test) globalThis.__mirelanta_page = bridge;

mount(App, { target: document.getElementById('app') });
