/** Whether the browser is online, following its online and offline events while in use. */
export function onlineState(): { readonly online: boolean } {
  let online = $state(typeof navigator === 'undefined' ? true : navigator.onLine);
  $effect(() => {
    const up = () => (online = true);
    const down = () => (online = false);
    window.addEventListener('online', up);
    window.addEventListener('offline', down);
    return () => {
      window.removeEventListener('online', up);
      window.removeEventListener('offline', down);
    };
  });
  return {
    get online() {
      return online;
    }
  };
}
