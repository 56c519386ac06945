// The page: it sees only window.store, and every answer it gets is a plain object.
window.store.onTransaction((result) => console.log('new transaction', result.transaction.id));

const fetched = await window.store.fetchProducts(['com.example.app.filters']);
if (fetched.type === 'RESULT') {
  for (const product of fetched.products) console.log(product.displayName, product.displayPrice);
}
const answer = await window.store.purchase('com.example.app.filters');
if (answer.type === 'SUCCESS') console.log('bought', answer.result.transaction.productId);
