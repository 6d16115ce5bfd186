import './styles/app.css';
import { startPage } from './frame/start';

const root = document.getElementById('root');
if (root) {
  void startPage(root);
}
