// The rules as the editor shows them, kept for one visit to the settings: the
// list is read the first time the rules tab shows and lives on while another
// tab is open, so a rule that is not finished yet is not lost on the way.
import { call_backend } from '../bridge.js';
import { translate } from './i18n.svelte.js';
import { error_text } from './shell.svelte.js';
import * as R from './rules.js';

export class RulesList {
  rules = $state.raw([]);
  loaded = $state(false);
  applying = $state(false);
  #asked = false;

  constructor(say) {
    this.say = say;
  }

  async load() {
    if (this.#asked) return;
    this.#asked = true;
    try {
      const answer = await call_backend('list_rules');
      this.rules = (answer?.rules ?? []).map(R.read_rule);
    } catch (e) {
      this.say(error_text(e), 'error');
    }
    this.loaded = true;
  }

  // Sends the finished rules; the core's cleaned values come back into the list.
  async save() {
    try {
      const stored = await call_backend('save_rules', { rules: R.rules_to_save(this.rules) });
      this.rules = R.merge_saved(this.rules, stored?.rules ?? stored);
    } catch (e) {
      this.say(error_text(e), 'error');
    }
  }

  change(id, patch) {
    this.rules = this.rules.map((r) => (r.id === id ? (typeof patch === 'function' ? patch(r) : { ...r, ...patch }) : r));
    this.save();
  }

  add(idea = null) {
    this.rules = [...this.rules, R.new_rule(Date.now(), idea)];
    this.save();
  }

  remove(rule) {
    const at = this.rules.findIndex((r) => r.id === rule.id);
    this.rules = this.rules.filter((r) => r.id !== rule.id);
    this.save();
    this.say(translate('rules.deleted'), 'ok', {
      label: translate('common.undo'),
      run: () => {
        this.rules = R.put_back(this.rules, { ...rule }, at);
        this.save();
      },
    });
  }

  async apply(id = null) {
    this.applying = true;
    try {
      const n = await call_backend('apply_rules', { id });
      if (n > 0) this.say(translate('rules.applied', { shots: translate('n.shots', { n }) }));
      else this.say(translate('rules.appliedNone'), 'info');
    } catch (e) {
      this.say(error_text(e), 'error');
    } finally {
      this.applying = false;
    }
  }
}
