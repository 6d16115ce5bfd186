import './styles/app.css';
import { startPage } from './app/start';

const root = document.getElementById('root');
if (root) {
  void startPage(root);
}
