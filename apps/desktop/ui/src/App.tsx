import { useEffect, useState } from 'react';
import { TitleBar } from './TitleBar';
import { bridge, invoke, SHELL_MISSING } from './bridge/shell';
import { errorText } from './bridge/protocol';

export interface AppInfo {
  platform: string;
  version: string;
}

type Start = { state: 'loading' } | { state: 'ready'; info: AppInfo } | { state: 'failed'; message: string };

export function App() {
  const [start, setStart] = useState<Start>(() =>
    bridge.available ? { state: 'loading' } : { state: 'failed', message: SHELL_MISSING },
  );

  useEffect(() => {
    if (!bridge.available) return;
    let live = true;
    invoke<AppInfo>('app_info')
      .then((info) => live && setStart({ state: 'ready', info }))
      .catch((e: unknown) => {
        console.error('app_info failed', e);
        if (live) setStart({ state: 'failed', message: errorText(e) });
      });
    return () => {
      live = false;
    };
  }, []);

  const platform = start.state === 'ready' ? start.info.platform : (bridge.platform ?? 'unknown');
  return (
    <div className="app" data-platform={platform}>
      <TitleBar platform={platform} />
      <main className="screen">
        {start.state === 'loading' && null}
        {start.state === 'failed' && (
          <div className="notice notice-danger" role="alert" data-testid="start-error">
            {start.message}
          </div>
        )}
        {start.state === 'ready' && (
          <div className="welcome" data-testid="welcome">
            <h1>Quillmark</h1>
            <p className="muted">Version {start.info.version}</p>
          </div>
        )}
      </main>
    </div>
  );
}
