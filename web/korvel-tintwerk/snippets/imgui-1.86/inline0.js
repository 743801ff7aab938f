// Routes the hidden text field's keyboard and composition events to the editor only while
// one of its text fields has focus.
export function text_agent_session() {
  return { active: false };
}

export function text_agent_activate(state, active) {
  state.active = !!active;
}

export function text_agent_listener(state, callback) {
  return (event) => {
    if (state.active) callback(event);
  };
}
