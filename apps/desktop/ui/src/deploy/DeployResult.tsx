import './deploy.css';
import { useEffect, useRef, useState } from 'react';
import { deploy, type Project } from '../bridge/commands';
import { Icon } from '../icons';
import { Modal } from './Modal';
import { storeHome, type DeployOutcome, type PublishTarget } from './rules';

const ignore = () => undefined;

/** The modal after a push or a publish: what happened, and where to go next. */
export function DeployResult({
  project,
  result,
  onClose,
  onPublish,
}: {
  project: Project;
  result: DeployOutcome;
  onClose: () => void;
  onPublish: (target: PublishTarget) => void;
}) {
  const domain = project.storeDomain;
  const store = domain ?? 'your store';
  const { theme } = result;
  const [linkCopied, setLinkCopied] = useState(false);
  const copied = linkCopied || result.copied;
  const live = useRef(true);
  // Set again on every mount: React's strict mode mounts twice in development.
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const open = (url: string) => deploy.open(project.id, url).catch(ignore);
  const copyLink = (url: string) => {
    navigator.clipboard?.writeText(url).then(() => live.current && setLinkCopied(true), ignore);
  };
  const editor = theme.editorUrl ? (
    <button type="button" className="btn btn-secondary" onClick={() => void open(theme.editorUrl!)}>
      Open theme editor
    </button>
  ) : null;
  const done = (
    <button type="button" className="btn btn-secondary" onClick={onClose}>
      Done
    </button>
  );

  return (
    <Modal label={result.published ? 'Your theme is live!' : 'Saved to your store'} onEscape={onClose} className="deploy-result">
      <div className="deploy-result-mark" data-live={result.published ? '' : undefined} aria-hidden="true">
        <Icon name={result.published ? 'globe' : 'check'} size={22} />
      </div>
      {result.published ? (
        <>
          <h2>Your theme is live!</h2>
          <p>
            “{theme.name}” is now what customers see on {store}.
          </p>
          <p className="deploy-muted">
            Shopify can take a few minutes to show it everywhere. If you still see the old design, wait a minute and refresh.
          </p>
          <div className="deploy-result-actions">
            {domain && (
              <button type="button" className="btn btn-primary" onClick={() => void open(storeHome(domain))}>
                <Icon name="external" size={14} /> View your store
              </button>
            )}
            {editor}
            {done}
          </div>
        </>
      ) : (
        <>
          <h2>Saved to your store</h2>
          <p>
            “{theme.name}” is on {store} as an unpublished theme. Customers won't see it until you publish it.
          </p>
          {result.copied && (
            <p className="deploy-copied">
              <Icon name="check" size={14} /> Preview link copied. Share it to get feedback.
            </p>
          )}
          <div className="deploy-result-actions">
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => onPublish({ themeId: theme.id, themeName: theme.name })}
            >
              Publish it…
            </button>
            {theme.previewUrl && (
              <button type="button" className="btn btn-secondary" onClick={() => copyLink(theme.previewUrl!)}>
                <Icon name={copied ? 'check' : 'copy'} size={14} />
                {copied ? 'Link copied' : 'Copy preview link'}
              </button>
            )}
            {editor}
            {done}
          </div>
        </>
      )}
    </Modal>
  );
}
