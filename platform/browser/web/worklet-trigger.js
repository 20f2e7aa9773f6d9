// The worklet for the trigger layout (worklets cannot choose a module at run time).
import createTonkel from './tonkel.js';
import { registerTonkelProcessor } from './processor.js';

registerTonkelProcessor(createTonkel);
