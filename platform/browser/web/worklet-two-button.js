// The worklet for the two-button layout (worklets cannot choose a module at run time).
import createTonkel from './tonkel-two-button.js';
import { registerTonkelProcessor } from './processor.js';

registerTonkelProcessor(createTonkel);
