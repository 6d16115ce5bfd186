// The page's update state lives in app-update/; screens that took it from
// here while it was a stand-in keep their imports.

export {
  AppUpdateProvider,
  appUpdateProgress,
  useAppUpdate,
  type AppUpdateContextValue,
  type AppUpdateState,
  type AppUpdateStatus,
  type CheckForAppUpdateOptions,
} from '../app-update/AppUpdateProvider';
