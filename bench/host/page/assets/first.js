console.log('FIRST_SCRIPT ' + Date.now());
